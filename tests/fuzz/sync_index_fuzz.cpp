// libFuzzer target for the sync index reader: any bytes are refused or read
// whole, and every field of every package (and every source, as the local
// index keeps them) of what is read can be walked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/sync_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    auto index = SyncIndex::from_string(std::string(reinterpret_cast<const char*>(data), size));
    if (!index) return 0;
    size_t total = index->reason().size();
    for (size_t i = 0; i < index->size(); ++i) {
        PackageView p = index->at(i);
        if (!index->find(p.name())) __builtin_trap();
        for (uint32_t t = 0; t < static_cast<uint32_t>(TextField::COUNT); ++t)
            total += p.text(static_cast<TextField>(t)).value_or("").size();
        for (uint32_t l = 0; l < static_cast<uint32_t>(ListField::COUNT); ++l)
            for (auto text : p.list(static_cast<ListField>(l))) total += text.size();
        for (uint32_t n = 0; n < static_cast<uint32_t>(NumberField::COUNT); ++n)
            total += static_cast<size_t>(p.number(static_cast<NumberField>(n)));
    }
    for (size_t i = 0; i < index->source_count(); ++i) total += index->source(i).first.size();
    return total == 1 ? 1 : 0;
}

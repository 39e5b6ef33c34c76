// libFuzzer target for the sync index reader: any bytes are refused or
// read, and every field of every package (and every source, as the local
// index keeps them) of what is read can be walked without reading outside
// it, a damaged block answered from the rebuild. The checksums are set
// right first for half the inputs, so that the fuzzer reaches the tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/sync_index.hpp"
#include "index_frame_reseal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size % 2 == 0) reseal_index_frame(bytes);
    auto index = SyncIndex::from_string(bytes);
    if (!index) return 0;
    // A rebuild that is itself damaged: the reads then yield nothing.
    if (size % 3 == 0) index->on_damage([bytes] { return std::optional(bytes); });
    size_t total = index->reason().size();
    for (size_t i = 0; i < index->size(); ++i) {
        PackageView p = index->at(i);
        if (auto found = index->find(p.name()); found && found->name() != p.name())
            __builtin_trap();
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

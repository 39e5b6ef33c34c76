// libFuzzer target for the files index reader: any bytes are refused or
// read, and every lookup on what is read stays inside it. The checksums are
// set right first, so that the fuzzer reaches the tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/files_index.hpp"
#include "index_frame_reseal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Half the inputs as they came, so that damaged blocks are met too.
    if (size % 2 == 0) reseal_index_frame(bytes);
    auto index = FilesIndex::from_string(std::move(bytes));
    if (!index) return 0;
    size_t total = index->reason().size();
    for (uint32_t p = 0; p < index->package_count(); ++p) {
        total += index->package_name(p).size() + index->package_version(p).size();
        auto [first, count] = index->package_entries(p);
        for (uint32_t e = first; e < first + count; ++e) {
            if (index->package_of(e) != p && !index->damaged()) __builtin_trap();
            PathParts parts = index->entry(e);
            total += parts.dir.size() + parts.name.size() + index->hashed(e).first;
        }
    }
    for (uint32_t e = 0; e < index->entry_count() && e < 4096; ++e) {
        std::string name(index->entry(e).name);
        for (uint32_t found : index->entries_named(name)) total += index->entry(found).name.size();
    }
    return total == 1 ? 1 : 0;
}

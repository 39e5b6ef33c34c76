// libFuzzer target for the files index reader: any bytes are refused or
// read, and every lookup on what is read stays inside it. The checksums are
// set right first (the last two words of the 360-byte header), so that the
// fuzzer reaches the tables rather than stopping at the checksum.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/files_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    constexpr size_t HEADER = 360;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= HEADER) {
        uint32_t payload = libdeflate_crc32(0, bytes.data() + HEADER, bytes.size() - HEADER);
        std::memcpy(bytes.data() + HEADER - 8, &payload, 4);
        uint32_t header = libdeflate_crc32(0, bytes.data(), HEADER - 4);
        std::memcpy(bytes.data() + HEADER - 4, &header, 4);
    }
    auto index = FilesIndex::from_string(std::move(bytes));
    if (!index) return 0;
    size_t total = index->reason().size();
    for (uint32_t p = 0; p < index->package_count(); ++p) {
        total += index->package_name(p).size() + index->package_version(p).size();
        auto [first, count] = index->package_entries(p);
        for (uint32_t e = first; e < first + count; ++e) {
            if (index->package_of(e) != p && !index->damaged()) __builtin_trap();
            PathParts parts = index->entry(e);
            total += parts.dir.size() + parts.name.size() + index->entry_name(e);
        }
    }
    for (uint32_t n = 0; n < index->name_count() && n < 4096; ++n) {
        std::string_view name = index->name(n);
        if (auto found = index->find_name(name))
            for (uint32_t e : index->entries_named(*found)) total += index->entry(e).name.size();
    }
    return total == 1 ? 1 : 0;
}

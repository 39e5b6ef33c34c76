// libFuzzer target for the files index reader: any bytes are refused or
// read, and every lookup on what is read stays inside it. The checksums are
// set right first (each 64 KiB block's in the table at the end, the
// table's and the header's in the last two words of the 368-byte header), so
// that the fuzzer reaches the tables rather than stopping at a checksum.
#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/files_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    constexpr size_t HEADER = 368;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    constexpr size_t BLOCK = 64 * 1024;
    if (bytes.size() >= HEADER) {
        size_t blocks = 0;
        while (HEADER + 4 * blocks <= bytes.size() &&
               (bytes.size() - HEADER - 4 * blocks + BLOCK - 1) / BLOCK != blocks)
            ++blocks;
        if (HEADER + 4 * blocks <= bytes.size()) {
            size_t end = bytes.size() - 4 * blocks;
            for (size_t b = 0; b < blocks; ++b) {
                size_t begin = HEADER + b * BLOCK;
                uint32_t crc =
                    libdeflate_crc32(0, bytes.data() + begin, std::min(BLOCK, end - begin));
                std::memcpy(bytes.data() + end + 4 * b, &crc, 4);
            }
            uint32_t table = libdeflate_crc32(0, bytes.data() + end, 4 * blocks);
            std::memcpy(bytes.data() + HEADER - 8, &table, 4);
        }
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
            total += parts.dir.size() + parts.name.size() + index->hashed(e).first;
        }
    }
    for (uint32_t e = 0; e < index->entry_count() && e < 4096; ++e) {
        std::string name(index->entry(e).name);
        for (uint32_t found : index->entries_named(name)) total += index->entry(found).name.size();
    }
    return total == 1 ? 1 : 0;
}

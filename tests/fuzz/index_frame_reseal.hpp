#pragma once

// Sets the checksums of an index frame (db/checked_index.hpp) right: each
// 64 KiB block's in the table at the end, the table's and the header's in
// the last two words of the 440-byte header, so that a fuzzer reaches the
// tables rather than stopping at a checksum.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

inline void reseal_index_frame(std::string& bytes) {
    constexpr size_t HEADER = 440;
    constexpr size_t BLOCK = 64 * 1024;
    if (bytes.size() < HEADER) return;
    size_t blocks = 0;
    while (HEADER + 4 * blocks <= bytes.size() &&
           (bytes.size() - HEADER - 4 * blocks + BLOCK - 1) / BLOCK != blocks)
        ++blocks;
    if (HEADER + 4 * blocks <= bytes.size()) {
        size_t end = bytes.size() - 4 * blocks;
        for (size_t b = 0; b < blocks; ++b) {
            size_t begin = HEADER + b * BLOCK;
            uint32_t crc = libdeflate_crc32(0, bytes.data() + begin, std::min(BLOCK, end - begin));
            std::memcpy(bytes.data() + end + 4 * b, &crc, 4);
        }
        uint32_t table = libdeflate_crc32(0, bytes.data() + end, 4 * blocks);
        std::memcpy(bytes.data() + HEADER - 8, &table, 4);
    }
    uint32_t header = libdeflate_crc32(0, bytes.data(), HEADER - 4);
    std::memcpy(bytes.data() + HEADER - 4, &header, 4);
}

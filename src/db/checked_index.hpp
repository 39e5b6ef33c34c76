#pragma once

// The frame every index file of the backend shares: a header (its kind's
// magic and format, the backend's version, the key of what it was derived
// from, libalpm's verdict, the sizes of its tables, the checksum of its
// table of block checksums, and its own checksum), then the tables, then a
// checksum of each 64 KiB block of them. Opening checks the header and the
// table of checksums alone; each block is checked the first time a read
// touches it, so that a query reads and checks only what it uses. Every read
// is bounds-checked against its table: whatever fails marks the index
// damaged and yields nothing, never bytes from outside it or unchecked.
//
// Table 0 of every index is the reason of its verdict, a text and a NUL.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/index_key.hpp"
#include "util/error.hpp"

namespace tessera::db {

inline constexpr size_t MAX_TABLES = 8;
// The tables are checked a block at a time.
inline constexpr uint64_t INDEX_BLOCK = uint64_t{64} * 1024;

// Which kind of index a file is: its magic and its format.
struct IndexKind {
    char magic[8];
    uint32_t format;
};

// Writes an index: the tables are appended to bytes() one after the other,
// each closed by end_table, then finish adds the checksums and the header.
class IndexWriter {
public:
    IndexWriter(const IndexKind& kind, const IndexKey& key, Verdict verdict,
                std::string_view reason);
    std::string& bytes() { return bytes_; }
    // The table appended since the last one ends here; `count` is the kind's
    // own number for it (its elements).
    void end_table(uint64_t count);
    std::string finish() &&;

private:
    std::string bytes_;
    size_t tables_ = 0;
    size_t table_begin_;
    std::array<uint64_t, MAX_TABLES> counts_{};
    std::array<uint64_t, MAX_TABLES> sizes_{};
    IndexKind kind_;
    IndexKey key_;
    Verdict verdict_;
};

// Where a text lies in a table: its offset and length, a NUL after it.
struct TextRef {
    uint32_t offset;
    uint32_t length;
};
inline constexpr uint32_t ABSENT_TEXT = UINT32_MAX;

class CheckedIndex {
public:
    // The index in `bytes`, kept alive by `owner`, its header and table of
    // checksums checked. `built`: bytes this process has just written,
    // whose blocks need no check.
    static util::Result<CheckedIndex> open(const IndexKind& kind, std::shared_ptr<const void> owner,
                                           std::span<const char> bytes, bool built = false);
    // The open file `fd`, mapped: only the pages a query reads are read in.
    static util::Result<CheckedIndex> open_file(const IndexKind& kind, int fd);
    // The key in the header of the file open as `fd`, read alone and
    // checked (kind, version, header checksum): so that an index made from
    // another state is not opened only to be refused.
    static std::optional<IndexKey> key_of_file(const IndexKind& kind, int fd);

    const IndexKey& key() const { return key_; }
    Verdict verdict() const { return verdict_; }
    uint64_t count(size_t table) const { return counts_[table]; }
    // Whether a table is exactly its count of elements of `size` bytes.
    bool holds(size_t table, uint64_t size) const {
        return sizes_[table] % size == 0 && counts_[table] == sizes_[table] / size;
    }
    uint64_t size(size_t table) const { return sizes_[table]; }

    // The bytes [at, at + size) of a table, its blocks checked; nullptr when
    // they are not all inside it or a block fails its checksum.
    const char* read(size_t table, uint64_t at, uint64_t size) const;
    // The element `position` of a table of T.
    template <class T>
    std::optional<T> element(size_t table, uint64_t position) const {
        // A position beyond any table: its product would wrap.
        if (position > size(table) / sizeof(T)) return fail(), std::nullopt;
        return element_at<T>(table, position * sizeof(T));
    }
    // The T at byte `at` of a table.
    template <class T>
    std::optional<T> element_at(size_t table, uint64_t at) const {
        const char* bytes = read(table, at, sizeof(T));
        if (bytes == nullptr) return std::nullopt;
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    // Marks the index damaged: a reader's own check failed.
    void fail() const { damaged_ = true; }
    // The text `ref` of a table of texts, inside it and followed by its NUL.
    std::optional<std::string_view> text(size_t table, TextRef ref) const;
    std::optional<std::string_view> reason() const;

    // Whether a read found a bound or a block that does not hold: nothing
    // the index answered since may be believed.
    bool damaged() const { return damaged_; }

    // Gives back the pages of a mapped index that were read in, for a reader
    // done with most of it: they stay in the page cache, and a view still
    // held reads its page in again (checked blocks stay checked: the file
    // is never written in place).
    void release_pages() const;

private:
    CheckedIndex() = default;
    bool verified(uint64_t offset, uint64_t size) const;

    std::shared_ptr<const void> owner_;
    std::span<const char> bytes_;
    IndexKey key_;
    Verdict verdict_ = Verdict::Readable;
    std::array<uint64_t, MAX_TABLES> counts_{};
    std::array<uint64_t, MAX_TABLES> sizes_{};
    std::array<uint64_t, MAX_TABLES> begins_{};
    uint64_t payload_end_ = 0;
    mutable std::vector<uint8_t> checked_;  // per block: 0 not yet, 1 sound, 2 damaged
    mutable bool damaged_ = false;
    bool mapped_ = false;  // bytes_ is a mapping of the file
};

}  // namespace tessera::db

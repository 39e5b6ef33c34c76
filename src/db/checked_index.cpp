/*
 * Builds index files in memory and reads them back without believing a byte before its checksum
 * has matched, except in bytes this process has just built. IndexWriter leaves room for the
 * header, collects the tables and fills in sizes and checksums at the end; CheckedIndex::open
 * refuses what does not fit that layout. Later reads go through read, which checks bounds and then
 * has verified check the blocks touched. These const reads record their findings in checked_ and
 * damaged_ without a lock, so threads sharing an index need one of their own.
 */
#include "db/checked_index.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "0.0.0"
#endif

namespace tessera::db {

namespace {

// Written and read as raw memory, so the order and width of the fields are the file format.
// header_crc has to stay last, because its checksum covers the bytes up to its own offset.
struct DiskHeader {
    char magic[8];
    uint32_t format;
    uint32_t header_size;
    char backend_version[32];
    IndexKey key;
    uint32_t verdict;
    uint32_t table_count;
    uint64_t counts[MAX_TABLES];
    uint64_t sizes[MAX_TABLES];  // in bytes, the tables one after the other
    uint32_t blocks_crc;         // of the table of the blocks' checksums
    uint32_t header_crc;         // of every byte before it
};
// Stops the build when a changed field or padding would silently alter the layout on disk.
static_assert(sizeof(DiskHeader) == 440);

// Far above any repository's: a larger file is no index of ours.
constexpr uint64_t MAX_INDEX_SIZE = uint64_t{1} << 32;

uint32_t crc_of(const void* data, size_t size) { return libdeflate_crc32(0, data, size); }

// Rounds up, so a partly filled last block counts: 0 bytes make 0 blocks, 65536 make 1 and 65537
// make 2.
uint64_t blocks_of(uint64_t payload) { return (payload + INDEX_BLOCK - 1) / INDEX_BLOCK; }

// The whole field is zeroed first because header_fault compares all 32 bytes, not just the text. A
// version longer than 31 characters is cut, which keeps the last byte NUL.
void version_field(char (&field)[32]) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, TESSERA_VERSION, sizeof field - 1);
}

util::Result<CheckedIndex> refused(const char* why) {
    return util::failure(std::string("not a usable index: ") + why);
}

// The header's own checks: kind, version, checksum, verdict.
const char* header_fault(const IndexKind& kind, const DiskHeader& header) {
    if (std::memcmp(header.magic, kind.magic, sizeof header.magic) != 0) return "not an index";
    if (header.format != kind.format || header.header_size != sizeof(DiskHeader))
        return "another format";
    char version[32];
    version_field(version);
    if (std::memcmp(version, header.backend_version, sizeof version) != 0)
        return "made by another version";
    // Comes before the verdict and the table count are looked at, so those are judged only in a
    // header that is whole.
    if (header.header_crc != crc_of(&header, offsetof(DiskHeader, header_crc)))
        return "damaged header";
    // Keeps the later cast to Verdict and the table count within range. Zero tables are refused
    // because the reason is always table 0.
    if (header.verdict > static_cast<uint32_t>(Verdict::Unreadable) || header.table_count == 0 ||
        header.table_count > MAX_TABLES)
        return "damaged header";
    return nullptr;
}

}  // namespace

IndexWriter::IndexWriter(const IndexKind& kind, const IndexKey& key, Verdict verdict,
                         std::string_view reason)
    : bytes_(sizeof(DiskHeader), '\0'),
      table_begin_(sizeof(DiskHeader)),
      kind_(kind),
      key_(key),
      verdict_(verdict) {
    // The count leaves out the NUL that the size includes: "bad" has count 3 and size 4.
    // CheckedIndex::open relies on that difference of one.
    bytes_.append(reason).push_back('\0');
    end_table(reason.size());
}

// Takes the size from how far bytes_ has grown since the last call. The constructor has already
// closed table 0, so a kind may close at most seven tables of its own.
void IndexWriter::end_table(uint64_t count) {
    counts_[tables_] = count;
    sizes_[tables_] = bytes_.size() - table_begin_;
    table_begin_ = bytes_.size();
    ++tables_;
}

std::string IndexWriter::finish() && {
    DiskHeader header{};
    std::memcpy(header.magic, kind_.magic, sizeof header.magic);
    header.format = kind_.format;
    header.header_size = sizeof(DiskHeader);
    version_field(header.backend_version);
    header.key = key_;
    header.verdict = static_cast<uint32_t>(verdict_);
    header.table_count = static_cast<uint32_t>(tables_);
    std::copy(counts_.begin(), counts_.end(), header.counts);
    std::copy(sizes_.begin(), sizes_.end(), header.sizes);

    // Taken before the checksums are appended, so that they cover the tables and not themselves.
    uint64_t end = bytes_.size();
    std::vector<uint32_t> crcs(blocks_of(end - sizeof(DiskHeader)));
    for (uint64_t b = 0; b < crcs.size(); ++b) {
        uint64_t begin = sizeof(DiskHeader) + b * INDEX_BLOCK;
        // The last block may be short: 70000 bytes of tables give one block of 65536 and one of
        // 4464.
        crcs[b] = crc_of(bytes_.data() + begin, std::min(INDEX_BLOCK, end - begin));
    }
    header.blocks_crc = crc_of(crcs.data(), crcs.size() * sizeof(uint32_t));
    bytes_.append(reinterpret_cast<const char*>(crcs.data()), crcs.size() * sizeof(uint32_t));
    // Computed once every other field is set, blocks_crc included; a later change to the header
    // would make it unreadable.
    header.header_crc = crc_of(&header, offsetof(DiskHeader, header_crc));
    std::memcpy(bytes_.data(), &header, sizeof header);
    return std::move(bytes_);
}

util::Result<CheckedIndex> CheckedIndex::open(const IndexKind& kind,
                                              std::shared_ptr<const void> owner,
                                              std::span<const char> bytes, bool built) {
    if (bytes.size() < sizeof(DiskHeader)) return refused("too short");
    DiskHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (const char* fault = header_fault(kind, header)) return refused(fault);
    // Each size small enough that their sum cannot wrap.
    uint64_t end = sizeof(DiskHeader);
    CheckedIndex index;
    for (size_t t = 0; t < MAX_TABLES; ++t) {
        // Slots past table_count must be empty, so that a read from an unused table finds no
        // bytes.
        if (header.sizes[t] > MAX_INDEX_SIZE || (t >= header.table_count && header.sizes[t] != 0))
            return refused("damaged header");
        index.begins_[t] = end;
        index.sizes_[t] = header.sizes[t];
        index.counts_[t] = header.counts[t];
        end += header.sizes[t];
    }
    uint64_t blocks = blocks_of(end - sizeof(DiskHeader));
    // The length must match exactly, which also proves the checksum table lies inside the bytes
    // before it is read below.
    if (end + blocks * sizeof(uint32_t) != bytes.size()) return refused("truncated or too long");
    if (header.blocks_crc != crc_of(bytes.data() + end, blocks * sizeof(uint32_t)))
        return refused("damaged");
    index.owner_ = std::move(owner);
    index.bytes_ = bytes;
    index.key_ = header.key;
    index.verdict_ = static_cast<Verdict>(header.verdict);
    index.payload_end_ = end;
    // Blocks marked 1 are skipped by verified, so `built` may be set only for bytes that have not
    // left this process.
    index.checked_.assign(blocks, built ? 1 : 0);
    // The reason is a text and its NUL (checked, like every text, when read).
    if (index.size(0) != index.count(0) + 1) return refused("damaged reason");
    return index;
}

util::Result<CheckedIndex> CheckedIndex::open_file(const IndexKind& kind, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(util::errno_error(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    auto size = static_cast<uint64_t>(st.st_size);
    if (size < sizeof(DiskHeader)) return refused("too short");
    if (size > MAX_INDEX_SIZE) return refused("too large");
    // Mapped: only what a query touches is read in. The backend replaces an
    // index by renaming a new file over it, never in place, so a mapping
    // never sees it shrink.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(util::errno_error(errno));
    // The mapping lives as long as the last copy of this pointer, which the index holds, and does
    // not need fd to stay open.
    std::shared_ptr<const void> owner(
        map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    auto index = open(kind, owner, std::span<const char>(static_cast<const char*>(map), size));
    if (index) index->mapped_ = true;
    return index;
}

void CheckedIndex::release_pages() const {
    // Only for a file mapping, whose pages can be read in again; dropping anonymous memory this
    // way would turn it into zeros.
    if (mapped_) ::madvise(const_cast<char*>(bytes_.data()), bytes_.size(), MADV_DONTNEED);
}

std::optional<IndexKey> CheckedIndex::key_of_file(const IndexKind& kind, int fd) {
    DiskHeader header{};
    // pread leaves the descriptor's file position alone, so open_file can follow on the same fd. A
    // short read means no key.
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return std::nullopt;
    if (header_fault(kind, header) != nullptr) return std::nullopt;
    return header.key;
}

bool CheckedIndex::verified(uint64_t offset, uint64_t size) const {
    // Without this, an empty read at the start of the tables would make `last` wrap below zero and
    // run the loop past checked_.
    if (size == 0) return true;
    // Offsets count from the start of the bytes, blocks from the end of the header: 10 bytes at
    // 440 + 65530 touch blocks 0 and 1.
    uint64_t last = (offset + size - 1 - sizeof(DiskHeader)) / INDEX_BLOCK;
    for (uint64_t b = (offset - sizeof(DiskHeader)) / INDEX_BLOCK; b <= last; ++b) {
        if (checked_[b] == 0) {
            uint64_t begin = sizeof(DiskHeader) + b * INDEX_BLOCK;
            uint32_t crc;
            // Copied because the checksums follow tables of arbitrary length and may not be
            // aligned for a uint32_t.
            std::memcpy(&crc, bytes_.data() + payload_end_ + b * sizeof(uint32_t), sizeof crc);
            checked_[b] =
                crc_of(bytes_.data() + begin, std::min(INDEX_BLOCK, payload_end_ - begin)) == crc
                    ? 1
                    : 2;
        }
        // The result is kept, so a damaged block fails again without a new checksum.
        if (checked_[b] == 2) return false;
    }
    return true;
}

const char* CheckedIndex::read(size_t table, uint64_t at, uint64_t size) const {
    // Offsets come from the file: compared without a sum that could wrap.
    if (table >= MAX_TABLES || at > sizes_[table] || size > sizes_[table] - at ||
        !verified(begins_[table] + at, size)) {
        damaged_ = true;
        return nullptr;
    }
    return bytes_.data() + begins_[table] + at;
}

std::optional<std::string_view> CheckedIndex::text(size_t table, TextRef ref) const {
    // Widened to 64 bits before adding the NUL: in 32 bits a length of UINT32_MAX would wrap to 0,
    // pass as an empty read, and the check below would look far outside the table.
    const char* at = read(table, ref.offset, uint64_t{ref.length} + 1);
    if (at == nullptr) return std::nullopt;
    if (at[ref.length] != '\0') {
        damaged_ = true;
        return std::nullopt;
    }
    return std::string_view(at, ref.length);
}

std::optional<std::string_view> CheckedIndex::reason() const {
    // Clamped because the count has 64 bits and a plain cast could wrap it to a short length.
    return text(0, TextRef{0, static_cast<uint32_t>(std::min<uint64_t>(count(0), UINT32_MAX))});
}

}  // namespace tessera::db

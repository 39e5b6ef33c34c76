#include "db/files_index.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "0.0.0"
#endif

namespace tessera::db {

namespace {

constexpr char MAGIC[8] = {'T', 'S', 'R', 'F', 'I', 'L', 'E', '\n'};

struct Str {
    uint32_t offset;
    uint32_t length;
};

struct DiskPackage {
    Str name;
    Str version;
    uint32_t first_entry;
    uint32_t entry_count;
};
static_assert(sizeof(DiskPackage) == 24);

struct DiskEntry {
    uint32_t dir;
    Str name;
};
static_assert(sizeof(DiskEntry) == 12);

// An entry of the table of names: entries sorted by their name's hash, and
// by number within one hash.
struct DiskHashed {
    uint32_t hash;
    uint32_t entry;
};

struct DiskHeader {
    char magic[8];
    uint32_t format;
    uint32_t header_size;
    char backend_version[32];
    IndexKey key;
    uint32_t verdict;
    Str reason;
    uint32_t reserved;
    uint64_t package_count;
    uint64_t dir_count;
    uint64_t entry_count;
    uint64_t reserved_count[2];
    uint64_t pool_size;
    uint32_t blocks_crc;  // of the table of the blocks' checksums
    uint32_t header_crc;  // of every byte before it
};
static_assert(sizeof(DiskHeader) == 368);

// The tables are checked a block at a time, when a block is first read: a
// lookup reads a few pages of an index of tens of megabytes, and checking
// all of it would cost more than the lookup.
constexpr uint64_t BLOCK = uint64_t{64} * 1024;

uint64_t blocks_of(uint64_t payload) { return (payload + BLOCK - 1) / BLOCK; }

// The tables after the header, in this order.
struct Layout {
    uint64_t packages, dirs, entries, hashed, pool, end;
};

Layout layout_of(uint64_t packages, uint64_t dirs, uint64_t entries, uint64_t pool_size) {
    Layout l{};
    l.packages = sizeof(DiskHeader);
    l.dirs = l.packages + packages * sizeof(DiskPackage);
    l.entries = l.dirs + dirs * sizeof(Str);
    l.hashed = l.entries + entries * sizeof(DiskEntry);
    l.pool = l.hashed + entries * sizeof(DiskHashed);
    l.end = l.pool + pool_size;
    return l;
}

uint32_t crc_of(const void* data, size_t size) { return libdeflate_crc32(0, data, size); }

template <class T>
T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

util::Result<FilesIndex> refused(const char* why) {
    return util::failure(std::string("not a usable files index: ") + why);
}

// FNV-1a folded to 32 bits: the index's own hash of a name, the same in
// every build.
uint32_t hash_of(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Texts stored once each, with a NUL after each, found through an
// open-addressing table (linear probing, at most half full) whose slots
// hold where each text lies: the directories of the lists.
class Pool {
public:
    Pool() : slots_(1024) {}
    uint32_t intern(std::string_view text) {
        // Paths come sorted, so the same directory often comes again at once.
        if (last_ != UINT32_MAX && this->text(strs_[last_]) == text) return last_;
        // The slots' hash is the builder's own, never stored: the library's,
        // which takes eight bytes a step where hash_of takes one.
        return intern(text, static_cast<uint32_t>(std::hash<std::string_view>{}(text)));
    }
    uint32_t intern(std::string_view text, uint32_t hash) {
        size_t mask = slots_.size() - 1;
        size_t at = hash & mask;
        for (;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == 0) break;
            if (slot.hash == hash && this->text(slot.str) == text) return last_ = slot.id - 1;
        }
        auto id = static_cast<uint32_t>(strs_.size());
        Str str{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())};
        strs_.push_back(str);
        bytes_.append(text);
        bytes_.push_back('\0');
        slots_[at] = Slot{hash, id + 1, str};
        if (strs_.size() * 2 > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            mask = slots_.size() - 1;
            for (const Slot& slot : old) {
                if (slot.id == 0) continue;
                size_t to = slot.hash & mask;
                while (slots_[to].id != 0) to = (to + 1) & mask;
                slots_[to] = slot;
            }
        }
        return last_ = id;
    }
    std::string_view text(Str str) const {
        return std::string_view(bytes_).substr(str.offset, str.length);
    }
    const std::vector<Str>& strs() const { return strs_; }
    const std::string& bytes() const { return bytes_; }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = 0;  // plus one; 0: empty
        Str str{0, 0};
    };
    std::string bytes_;
    std::vector<Str> strs_;
    std::vector<Slot> slots_;  // a power of two long
    uint32_t last_ = UINT32_MAX;
};

}  // namespace

PathParts split_path(std::string_view path) {
    if (path.empty()) return {};
    size_t slash = path.size() >= 2 ? path.rfind('/', path.size() - 2) : std::string_view::npos;
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// What the builder holds: the directories, interned as the lists are read,
// every entry's name as it came, and each package's list.
struct FilesIndexBuilder::Tables {
    struct Entry {
        uint32_t dir;
        Str name;  // in `names`
        uint32_t hash;
    };
    Pool dirs;
    std::string names;
    std::vector<std::vector<Entry>> lists;  // by the builder's package number
    std::unordered_map<std::string, uint32_t> by_name;

    std::string_view name_of(const Entry& entry) const {
        return std::string_view(names).substr(entry.name.offset, entry.name.length);
    }
    // Whether the path of `a` sorts before that of `b`, as strcmp sorts.
    bool less(const Entry& a, const Entry& b) const {
        return joined_less(dirs.text(dirs.strs()[a.dir]), name_of(a), dirs.text(dirs.strs()[b.dir]),
                           name_of(b));
    }
    // Compares the texts a1 + a2 and b1 + b2 without joining them.
    static bool joined_less(std::string_view a1, std::string_view a2, std::string_view b1,
                            std::string_view b2) {
        for (;;) {
            if (a1.empty()) {
                if (a2.empty()) return !b1.empty() || !b2.empty();
                a1 = std::exchange(a2, {});
            } else if (b1.empty()) {
                if (b2.empty()) return false;
                b1 = std::exchange(b2, {});
            } else {
                size_t common = std::min(a1.size(), b1.size());
                if (int c = a1.substr(0, common).compare(b1.substr(0, common)); c != 0)
                    return c < 0;
                a1.remove_prefix(common);
                b1.remove_prefix(common);
            }
        }
    }
};

FilesIndexBuilder::FilesIndexBuilder() : tables_(std::make_unique<Tables>()) {}
FilesIndexBuilder::~FilesIndexBuilder() = default;

void FilesIndexBuilder::reset() { tables_ = std::make_unique<Tables>(); }

void FilesIndexBuilder::list(uint32_t package, std::string_view name,
                             std::span<const std::string_view> paths) {
    Tables& t = *tables_;
    if (t.lists.size() <= package) t.lists.resize(package + 1);
    t.by_name.try_emplace(std::string(name), package);
    auto& list = t.lists[package];
    list.clear();
    list.reserve(paths.size());
    for (std::string_view path : paths) {
        PathParts parts = split_path(path);
        Str text{static_cast<uint32_t>(t.names.size()), static_cast<uint32_t>(parts.name.size())};
        t.names.append(parts.name).push_back('\0');
        list.push_back({t.dirs.intern(parts.dir), text, hash_of(parts.name)});
    }
}

std::string FilesIndexBuilder::finish(const IndexKey& key, Verdict verdict, std::string_view reason,
                                      const SyncIndex& packages) const {
    const Tables& t = *tables_;
    size_t package_count = verdict == Verdict::Readable ? packages.size() : 0;
    std::string meta;  // names and versions of the packages
    std::vector<DiskPackage> disk_packages(package_count);
    std::vector<Tables::Entry> entries;
    size_t listed = 0;
    for (const auto& list : t.lists) listed += list.size();
    entries.reserve(listed);  // at most: a list whose package is gone is left out
    for (size_t i = 0; i < package_count; ++i) {
        PackageView view = packages.at(i);
        DiskPackage& disk = disk_packages[i];
        disk.first_entry = static_cast<uint32_t>(entries.size());
        if (auto found = t.by_name.find(std::string(view.name())); found != t.by_name.end()) {
            const auto& list = t.lists[found->second];
            size_t first = entries.size();
            entries.insert(entries.end(), list.begin(), list.end());
            // libalpm sorts each list, which lookups rely on; repo-add writes
            // them sorted, so this is seldom more than a check.
            auto less = [&t](const Tables::Entry& a, const Tables::Entry& b) {
                return t.less(a, b);
            };
            bool sorted = true;
            for (size_t e = first + 1; e < entries.size() && sorted; ++e) {
                // Most neighbours share a directory: compared by name alone.
                sorted = entries[e].dir == entries[e - 1].dir
                             ? t.name_of(entries[e - 1]) <= t.name_of(entries[e])
                             : !less(entries[e], entries[e - 1]);
            }
            if (!sorted)
                std::stable_sort(entries.begin() + static_cast<ptrdiff_t>(first), entries.end(),
                                 less);
        }
        disk.entry_count = static_cast<uint32_t>(entries.size() - disk.first_entry);
        disk.name =
            Str{static_cast<uint32_t>(meta.size()), static_cast<uint32_t>(view.name().size())};
        meta.append(view.name()).push_back('\0');
        disk.version =
            Str{static_cast<uint32_t>(meta.size()), static_cast<uint32_t>(view.version().size())};
        meta.append(view.version()).push_back('\0');
    }

    // The entries by their name's hash, in number order within a hash: a
    // radix sort, 16 bits at a time, each pass stable.
    std::vector<DiskHashed> hashed(entries.size());
    for (uint32_t e = 0; e < entries.size(); ++e) hashed[e] = {entries[e].hash, e};
    std::vector<DiskHashed> spare(hashed.size());
    for (int shift : {0, 16}) {
        std::vector<uint32_t> counts(65537, 0);
        for (const auto& h : hashed) ++counts[((h.hash >> shift) & 0xffff) + 1];
        std::partial_sum(counts.begin(), counts.end(), counts.begin());
        for (const auto& h : hashed) spare[counts[(h.hash >> shift) & 0xffff]++] = h;
        hashed.swap(spare);
    }

    // One pool: the directories' texts, the names', the packages', the reason.
    uint64_t names_base = t.dirs.bytes().size();
    uint64_t meta_base = names_base + t.names.size();
    uint64_t reason_base = meta_base + meta.size();
    uint64_t pool_size = reason_base + reason.size() + 1;

    DiskHeader header{};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.format = FILES_INDEX_FORMAT;
    header.header_size = sizeof(DiskHeader);
    std::strncpy(header.backend_version, TESSERA_VERSION, sizeof header.backend_version - 1);
    header.key = key;
    header.verdict = static_cast<uint32_t>(verdict);
    header.reason = Str{static_cast<uint32_t>(reason_base), static_cast<uint32_t>(reason.size())};
    header.package_count = package_count;
    header.dir_count = t.dirs.strs().size();
    header.entry_count = entries.size();
    header.pool_size = pool_size;
    Layout layout =
        layout_of(header.package_count, header.dir_count, header.entry_count, pool_size);

    std::string bytes(sizeof(DiskHeader), '\0');
    bytes.reserve(layout.end + (blocks_of(layout.end - sizeof(DiskHeader)) * sizeof(uint32_t)));
    for (DiskPackage disk : disk_packages) {
        disk.name.offset += static_cast<uint32_t>(meta_base);
        disk.version.offset += static_cast<uint32_t>(meta_base);
        append(bytes, disk);
    }
    for (Str str : t.dirs.strs()) append(bytes, str);
    for (const auto& entry : entries) {
        append(bytes,
               DiskEntry{entry.dir, Str{static_cast<uint32_t>(entry.name.offset + names_base),
                                        entry.name.length}});
    }
    bytes.append(reinterpret_cast<const char*>(hashed.data()), hashed.size() * sizeof(DiskHashed));
    bytes.append(t.dirs.bytes());
    bytes.append(t.names);
    bytes.append(meta);
    bytes.append(reason);
    bytes.push_back('\0');

    // Then each block's checksum, and the checksum of those.
    uint64_t payload = bytes.size() - sizeof(DiskHeader);
    std::vector<uint32_t> crcs(blocks_of(payload));
    for (uint64_t b = 0; b < crcs.size(); ++b) {
        uint64_t begin = sizeof(DiskHeader) + b * BLOCK;
        crcs[b] = crc_of(bytes.data() + begin, std::min(BLOCK, bytes.size() - begin));
    }
    header.blocks_crc = crc_of(crcs.data(), crcs.size() * sizeof(uint32_t));
    bytes.append(reinterpret_cast<const char*>(crcs.data()), crcs.size() * sizeof(uint32_t));
    header.header_crc = crc_of(&header, offsetof(DiskHeader, header_crc));
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

util::Result<FilesIndex> FilesIndex::from_string(std::string bytes) {
    auto owner = std::make_shared<std::string>(std::move(bytes));
    return from_bytes(owner, std::span<const char>(owner->data(), owner->size()));
}

util::Result<FilesIndex> FilesIndex::from_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(util::errno_error(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    auto size = static_cast<size_t>(st.st_size);
    if (size < sizeof(DiskHeader)) return refused("too short");
    // Only the pages a lookup reads are read in.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(util::errno_error(errno));
    std::shared_ptr<const void> owner(
        map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return from_bytes(owner, std::span<const char>(static_cast<const char*>(map), size));
}

util::Result<FilesIndex> FilesIndex::from_bytes(std::shared_ptr<const void> owner,
                                                std::span<const char> bytes) {
    if (bytes.size() < sizeof(DiskHeader)) return refused("too short");
    auto header = load<DiskHeader>(bytes.data());
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0) return refused("not an index");
    if (header.format != FILES_INDEX_FORMAT || header.header_size != sizeof(DiskHeader))
        return refused("another format");
    char version[sizeof header.backend_version] = {};
    std::strncpy(version, TESSERA_VERSION, sizeof version - 1);
    if (std::memcmp(version, header.backend_version, sizeof version) != 0)
        return refused("made by another version");
    if (header.header_crc != crc_of(&header, offsetof(DiskHeader, header_crc)))
        return refused("damaged header");
    if (header.verdict > static_cast<uint32_t>(Verdict::Unreadable))
        return refused("damaged header");
    // Each count small enough that no sum wraps; entries are numbered in 32 bits.
    constexpr uint64_t MOST = uint64_t{1} << 32;
    if (header.package_count >= MOST || header.dir_count >= MOST || header.entry_count >= MOST ||
        header.pool_size >= MOST)
        return refused("damaged header");
    Layout layout =
        layout_of(header.package_count, header.dir_count, header.entry_count, header.pool_size);
    uint64_t blocks = blocks_of(layout.end - sizeof(DiskHeader));
    if (layout.end + blocks * sizeof(uint32_t) != bytes.size())
        return refused("truncated or too long");
    if (header.blocks_crc != crc_of(bytes.data() + layout.end, blocks * sizeof(uint32_t)))
        return refused("damaged");

    FilesIndex index;
    index.owner_ = std::move(owner);
    index.bytes_ = bytes;
    index.packages_ = header.package_count;
    index.dirs_ = header.dir_count;
    index.entries_ = header.entry_count;
    index.package_table_ = layout.packages;
    index.dir_table_ = layout.dirs;
    index.entry_table_ = layout.entries;
    index.hashed_table_ = layout.hashed;
    index.pool_ = layout.pool;
    index.pool_size_ = header.pool_size;
    index.payload_end_ = layout.end;
    index.checked_.assign(blocks, 0);
    if (!index.verified(layout.packages, layout.dirs - layout.packages))
        return refused("damaged package table");

    // The packages are few: checked whole, so that every entry belongs to
    // exactly one and a package's range never leaves the entry table.
    uint64_t next = 0;
    for (uint32_t p = 0; p < index.packages_; ++p) {
        auto disk = load<DiskPackage>(bytes.data() + layout.packages + p * sizeof(DiskPackage));
        if (disk.first_entry != next) return refused("damaged package table");
        next += disk.entry_count;
        if (next > index.entries_) return refused("damaged package table");
    }
    if (next != index.entries_) return refused("damaged package table");
    (void)index.reason();
    if (index.damaged_) return refused("damaged reason");
    return index;
}

bool FilesIndex::verified(uint64_t offset, uint64_t size) const {
    if (offset < sizeof(DiskHeader) || offset + size > payload_end_) {
        damaged_ = true;
        return false;
    }
    if (size == 0) return true;
    uint64_t last = (offset + size - 1 - sizeof(DiskHeader)) / BLOCK;
    for (uint64_t b = (offset - sizeof(DiskHeader)) / BLOCK; b <= last; ++b) {
        if (checked_[b] == 0) {
            uint64_t begin = sizeof(DiskHeader) + b * BLOCK;
            uint32_t crc = crc_of(bytes_.data() + begin, std::min(BLOCK, payload_end_ - begin));
            checked_[b] = crc == load<uint32_t>(bytes_.data() + payload_end_ + b * 4) ? 1 : 2;
        }
        if (checked_[b] == 2) {
            damaged_ = true;
            return false;
        }
    }
    return true;
}

std::string_view FilesIndex::text(uint64_t table, uint64_t count, uint64_t position) const {
    uint64_t at = table + position * sizeof(Str);
    if (position >= count || !verified(at, sizeof(Str))) {
        damaged_ = true;
        return {};
    }
    auto str = load<Str>(bytes_.data() + at);
    if (uint64_t{str.offset} + str.length >= pool_size_ ||
        !verified(pool_ + str.offset, uint64_t{str.length} + 1) ||
        bytes_[pool_ + str.offset + str.length] != '\0') {
        damaged_ = true;
        return {};
    }
    return std::string_view(bytes_.data() + pool_ + str.offset, str.length);
}

uint32_t FilesIndex::number(uint64_t table, uint64_t count, uint64_t position) const {
    uint64_t at = table + position * sizeof(uint32_t);
    if (position >= count || !verified(at, sizeof(uint32_t))) {
        damaged_ = true;
        return 0;
    }
    return load<uint32_t>(bytes_.data() + at);
}

IndexKey FilesIndex::key() const { return load<DiskHeader>(bytes_.data()).key; }

Verdict FilesIndex::verdict() const {
    return static_cast<Verdict>(load<DiskHeader>(bytes_.data()).verdict);
}

std::string_view FilesIndex::reason() const {
    auto header = load<DiskHeader>(bytes_.data());
    if (uint64_t{header.reason.offset} + header.reason.length >= pool_size_ ||
        !verified(pool_ + header.reason.offset, uint64_t{header.reason.length} + 1)) {
        damaged_ = true;
        return {};
    }
    return std::string_view(bytes_.data() + pool_ + header.reason.offset, header.reason.length);
}

std::string_view FilesIndex::package_name(uint32_t package) const {
    // Each package is 3 Str wide at the name: read as a table of Strs.
    return text(package_table_ + uint64_t{package} * sizeof(DiskPackage),
                package < packages_ ? 1 : 0, 0);
}

std::string_view FilesIndex::package_version(uint32_t package) const {
    return text(package_table_ + uint64_t{package} * sizeof(DiskPackage) + sizeof(Str),
                package < packages_ ? 1 : 0, 0);
}

std::pair<uint32_t, uint32_t> FilesIndex::package_entries(uint32_t package) const {
    if (package >= packages_) {
        damaged_ = true;
        return {0, 0};
    }
    auto disk = load<DiskPackage>(bytes_.data() + package_table_ + package * sizeof(DiskPackage));
    return {disk.first_entry, disk.entry_count};  // in bounds: checked when opened
}

uint32_t FilesIndex::package_of(uint32_t entry) const {
    // The packages' ranges follow one another: the last that starts at or before it.
    size_t low = 0;
    size_t high = packages_;
    while (high - low > 1) {
        size_t middle = low + (high - low) / 2;
        if (package_entries(static_cast<uint32_t>(middle)).first <= entry)
            low = middle;
        else
            high = middle;
    }
    return static_cast<uint32_t>(low);
}

PathParts FilesIndex::entry(uint32_t entry) const {
    uint64_t at = entry_table_ + uint64_t{entry} * sizeof(DiskEntry);
    if (entry >= entries_ || !verified(at, sizeof(DiskEntry))) {
        damaged_ = true;
        return {};
    }
    auto disk = load<DiskEntry>(bytes_.data() + at);
    // The name's Str is read as a table of one.
    return {text(dir_table_, dirs_, disk.dir), text(at + offsetof(DiskEntry, name), 1, 0)};
}

std::pair<uint32_t, uint32_t> FilesIndex::hashed(size_t position) const {
    uint64_t at = hashed_table_ + position * sizeof(DiskHashed);
    if (position >= entries_ || !verified(at, sizeof(DiskHashed))) {
        damaged_ = true;
        return {0, 0};
    }
    auto disk = load<DiskHashed>(bytes_.data() + at);
    return {disk.hash, disk.entry};
}

std::vector<uint32_t> FilesIndex::entries_named(std::string_view name) const {
    uint32_t hash = hash_of(name);
    size_t low = 0;
    size_t high = entries_;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (hashed(middle).first < hash)
            low = middle + 1;
        else
            high = middle;
    }
    std::vector<uint32_t> found;
    for (size_t i = low; i < entries_ && !damaged_; ++i) {
        auto [here, entry] = hashed(i);
        if (here != hash) break;
        if (this->entry(entry).name == name) found.push_back(entry);
    }
    return found;
}

}  // namespace tessera::db

#include "db/files_index.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <numeric>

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
    uint32_t name;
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
    uint64_t name_count;
    uint64_t entry_count;
    uint64_t pool_size;
    uint32_t payload_crc;
    uint32_t header_crc;  // of every byte before it
};
static_assert(sizeof(DiskHeader) == 360);

// The tables after the header, in this order.
struct Layout {
    uint64_t packages, dirs, names, name_first, postings, entries, pool, end;
};

Layout layout_of(uint64_t packages, uint64_t dirs, uint64_t names, uint64_t entries,
                 uint64_t pool_size) {
    Layout l{};
    l.packages = sizeof(DiskHeader);
    l.dirs = l.packages + packages * sizeof(DiskPackage);
    l.names = l.dirs + dirs * sizeof(Str);
    l.name_first = l.names + names * sizeof(Str);
    l.postings = l.name_first + (names + 1) * sizeof(uint32_t);
    l.entries = l.postings + entries * sizeof(uint32_t);
    l.pool = l.entries + entries * sizeof(DiskEntry);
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

// Texts stored once each, with a NUL after each.
class Pool {
public:
    uint32_t intern(std::string_view text) {
        auto [found, made] = ids_.try_emplace(text, static_cast<uint32_t>(strs_.size()));
        if (made) {
            strs_.push_back(
                Str{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())});
            bytes_.append(text);
            bytes_.push_back('\0');
        }
        return found->second;
    }
    Str add(std::string_view text) {
        Str str{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())};
        bytes_.append(text);
        bytes_.push_back('\0');
        return str;
    }
    std::string_view text(Str str) const {
        return std::string_view(bytes_).substr(str.offset, str.length);
    }
    const std::vector<Str>& strs() const { return strs_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::vector<Str> strs_;
    std::unordered_map<std::string_view, uint32_t> ids_;  // views into the builder's arena
};

}  // namespace

PathParts split_path(std::string_view path) {
    if (path.empty()) return {};
    size_t slash = path.size() >= 2 ? path.rfind('/', path.size() - 2) : std::string_view::npos;
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void FilesIndexBuilder::reset() {
    arena_.clear();
    lists_.clear();
    by_name_.clear();
}

void FilesIndexBuilder::begin(uint32_t package, std::string_view name) {
    if (lists_.size() <= package) lists_.resize(package + 1);
    lists_[package].clear();
    by_name_.try_emplace(std::string(name), package);
}

void FilesIndexBuilder::add(uint32_t package, std::string_view path) {
    lists_[package].push_back(Span{arena_.size(), static_cast<uint32_t>(path.size())});
    arena_.append(path);
}

std::string FilesIndexBuilder::finish(const IndexKey& key, Verdict verdict, std::string_view reason,
                                      const SyncIndex& packages) const {
    size_t package_count = verdict == Verdict::Readable ? packages.size() : 0;
    Pool dirs_pool;
    Pool names_pool;
    std::string meta;  // names and versions of the packages
    std::vector<DiskPackage> disk_packages(package_count);
    std::vector<DiskEntry> entries;
    std::vector<std::string_view> paths;
    for (size_t i = 0; i < package_count; ++i) {
        PackageView view = packages.at(i);
        DiskPackage& disk = disk_packages[i];
        disk.first_entry = static_cast<uint32_t>(entries.size());
        paths.clear();
        if (auto found = by_name_.find(std::string(view.name())); found != by_name_.end()) {
            for (Span span : lists_[found->second])
                paths.push_back(std::string_view(arena_).substr(span.offset, span.length));
        }
        // libalpm sorts each list, which lookups rely on; repo-add writes them sorted.
        if (!std::is_sorted(paths.begin(), paths.end())) std::sort(paths.begin(), paths.end());
        for (std::string_view path : paths) {
            PathParts parts = split_path(path);
            entries.push_back(
                DiskEntry{dirs_pool.intern(parts.dir), names_pool.intern(parts.name)});
        }
        disk.entry_count = static_cast<uint32_t>(entries.size() - disk.first_entry);
        disk.name =
            Str{static_cast<uint32_t>(meta.size()), static_cast<uint32_t>(view.name().size())};
        meta.append(view.name()).push_back('\0');
        disk.version =
            Str{static_cast<uint32_t>(meta.size()), static_cast<uint32_t>(view.version().size())};
        meta.append(view.version()).push_back('\0');
    }

    // The names sorted, each entry's name renumbered by its rank, and the
    // entries of each name listed in order (a counting sort).
    const auto& name_strs = names_pool.strs();
    std::vector<uint32_t> order(name_strs.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return names_pool.text(name_strs[a]) < names_pool.text(name_strs[b]);
    });
    std::vector<uint32_t> rank(order.size());
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    std::vector<uint32_t> name_first(order.size() + 1, 0);
    for (auto& entry : entries) {
        entry.name = rank[entry.name];
        ++name_first[entry.name + 1];
    }
    std::partial_sum(name_first.begin(), name_first.end(), name_first.begin());
    std::vector<uint32_t> postings(entries.size());
    std::vector<uint32_t> next(name_first.begin(), name_first.end() - 1);
    for (uint32_t e = 0; e < entries.size(); ++e) postings[next[entries[e].name]++] = e;

    // One pool: the directories' texts, the names', the packages', the reason.
    uint64_t names_base = dirs_pool.bytes().size();
    uint64_t meta_base = names_base + names_pool.bytes().size();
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
    header.dir_count = dirs_pool.strs().size();
    header.name_count = name_strs.size();
    header.entry_count = entries.size();
    header.pool_size = pool_size;
    Layout layout = layout_of(header.package_count, header.dir_count, header.name_count,
                              header.entry_count, pool_size);

    std::string bytes(sizeof(DiskHeader), '\0');
    bytes.reserve(layout.end);
    for (DiskPackage disk : disk_packages) {
        disk.name.offset += static_cast<uint32_t>(meta_base);
        disk.version.offset += static_cast<uint32_t>(meta_base);
        append(bytes, disk);
    }
    for (Str str : dirs_pool.strs()) append(bytes, str);
    for (uint32_t id : order) {
        Str str = name_strs[id];
        str.offset += static_cast<uint32_t>(names_base);
        append(bytes, str);
    }
    bytes.append(reinterpret_cast<const char*>(name_first.data()),
                 name_first.size() * sizeof(uint32_t));
    bytes.append(reinterpret_cast<const char*>(postings.data()),
                 postings.size() * sizeof(uint32_t));
    bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(DiskEntry));
    bytes.append(dirs_pool.bytes());
    bytes.append(names_pool.bytes());
    bytes.append(meta);
    bytes.append(reason);
    bytes.push_back('\0');

    header.payload_crc =
        crc_of(bytes.data() + sizeof(DiskHeader), bytes.size() - sizeof(DiskHeader));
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
    // Every page is read by the checksum: mapped at once rather than fault by fault.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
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
    if (header.package_count >= MOST || header.dir_count >= MOST || header.name_count >= MOST ||
        header.entry_count >= MOST || header.pool_size >= MOST)
        return refused("damaged header");
    Layout layout = layout_of(header.package_count, header.dir_count, header.name_count,
                              header.entry_count, header.pool_size);
    if (layout.end != bytes.size()) return refused("truncated or too long");
    if (header.payload_crc !=
        crc_of(bytes.data() + sizeof(DiskHeader), bytes.size() - sizeof(DiskHeader)))
        return refused("damaged");

    FilesIndex index;
    index.owner_ = std::move(owner);
    index.bytes_ = bytes;
    index.packages_ = header.package_count;
    index.dirs_ = header.dir_count;
    index.names_ = header.name_count;
    index.entries_ = header.entry_count;
    index.package_table_ = layout.packages;
    index.dir_table_ = layout.dirs;
    index.name_table_ = layout.names;
    index.name_first_ = layout.name_first;
    index.postings_ = layout.postings;
    index.entry_table_ = layout.entries;
    index.pool_ = layout.pool;
    index.pool_size_ = header.pool_size;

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

std::string_view FilesIndex::text(uint64_t table, uint64_t count, uint64_t position) const {
    if (position >= count) {
        damaged_ = true;
        return {};
    }
    auto str = load<Str>(bytes_.data() + table + position * sizeof(Str));
    if (uint64_t{str.offset} + str.length >= pool_size_ ||
        bytes_[pool_ + str.offset + str.length] != '\0') {
        damaged_ = true;
        return {};
    }
    return std::string_view(bytes_.data() + pool_ + str.offset, str.length);
}

uint32_t FilesIndex::number(uint64_t table, uint64_t count, uint64_t position) const {
    if (position >= count) {
        damaged_ = true;
        return 0;
    }
    return load<uint32_t>(bytes_.data() + table + position * sizeof(uint32_t));
}

IndexKey FilesIndex::key() const { return load<DiskHeader>(bytes_.data()).key; }

Verdict FilesIndex::verdict() const {
    return static_cast<Verdict>(load<DiskHeader>(bytes_.data()).verdict);
}

std::string_view FilesIndex::reason() const {
    auto header = load<DiskHeader>(bytes_.data());
    if (uint64_t{header.reason.offset} + header.reason.length >= pool_size_) {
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
    if (entry >= entries_) {
        damaged_ = true;
        return {};
    }
    auto disk = load<DiskEntry>(bytes_.data() + entry_table_ + uint64_t{entry} * sizeof(DiskEntry));
    return {text(dir_table_, dirs_, disk.dir), text(name_table_, names_, disk.name)};
}

uint32_t FilesIndex::entry_name(uint32_t entry) const {
    if (entry >= entries_) {
        damaged_ = true;
        return 0;
    }
    return load<DiskEntry>(bytes_.data() + entry_table_ + uint64_t{entry} * sizeof(DiskEntry)).name;
}

std::string_view FilesIndex::name(uint32_t name) const { return text(name_table_, names_, name); }

std::optional<uint32_t> FilesIndex::find_name(std::string_view wanted) const {
    size_t low = 0;
    size_t high = names_;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        std::string_view here = name(static_cast<uint32_t>(middle));
        if (here == wanted) return static_cast<uint32_t>(middle);
        if (here < wanted)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}

std::vector<uint32_t> FilesIndex::entries_named(uint32_t name) const {
    uint32_t first = number(name_first_, names_ + 1, name);
    uint32_t end = number(name_first_, names_ + 1, uint64_t{name} + 1);
    std::vector<uint32_t> found;
    if (end < first || end > entries_) {
        damaged_ = true;
        return found;
    }
    found.reserve(end - first);
    for (uint32_t i = first; i < end; ++i) found.push_back(number(postings_, entries_, i));
    return found;
}

}  // namespace tessera::db

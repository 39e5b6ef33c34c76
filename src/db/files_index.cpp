#include "db/files_index.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

namespace tessera::db {

namespace {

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

constexpr IndexKind KIND{{'T', 'S', 'R', 'F', 'I', 'L', 'E', '\n'}, FILES_INDEX_FORMAT};

// The tables, in the file's order (0 is the frame's reason).
enum Table : size_t { PACKAGES = 1, DIRS = 2, ENTRIES = 3, HASHED = 4, POOL = 5 };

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

std::unique_ptr<FileListSink> FilesIndexBuilder::make_part() const {
    return std::make_unique<FilesIndexBuilder>();
}

void FilesIndexBuilder::join(FileListSink&& part, uint32_t first_package) {
    Tables& t = *tables_;
    Tables& other = *static_cast<FilesIndexBuilder&>(part).tables_;
    // The part's directories interned here, its names appended.
    std::vector<uint32_t> dirs(other.dirs.strs().size());
    for (size_t d = 0; d < dirs.size(); ++d)
        dirs[d] = t.dirs.intern(other.dirs.text(other.dirs.strs()[d]));
    auto shift = static_cast<uint32_t>(t.names.size());
    t.names.append(other.names);
    if (t.lists.size() < first_package) t.lists.resize(first_package);
    for (auto& list : other.lists) {
        for (auto& entry : list) {
            entry.dir = dirs[entry.dir];
            entry.name.offset += shift;
        }
        t.lists.push_back(std::move(list));
    }
    for (auto& [name, package] : other.by_name)
        t.by_name.try_emplace(name, package + first_package);
    part.reset();
}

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

    // One pool: the directories' texts, the names', the packages'.
    uint64_t names_base = t.dirs.bytes().size();
    uint64_t meta_base = names_base + t.names.size();

    IndexWriter writer(KIND, key, verdict, reason);
    std::string& bytes = writer.bytes();
    bytes.reserve(
        bytes.size() + package_count * sizeof(DiskPackage) + t.dirs.strs().size() * sizeof(Str) +
        entries.size() * (sizeof(DiskEntry) + sizeof(DiskHashed)) + meta_base + meta.size() + 4096);
    for (DiskPackage disk : disk_packages) {
        disk.name.offset += static_cast<uint32_t>(meta_base);
        disk.version.offset += static_cast<uint32_t>(meta_base);
        append(bytes, disk);
    }
    writer.end_table(package_count);
    for (Str str : t.dirs.strs()) append(bytes, str);
    writer.end_table(t.dirs.strs().size());
    for (const auto& entry : entries) {
        append(bytes,
               DiskEntry{entry.dir, Str{static_cast<uint32_t>(entry.name.offset + names_base),
                                        entry.name.length}});
    }
    writer.end_table(entries.size());
    bytes.append(reinterpret_cast<const char*>(hashed.data()), hashed.size() * sizeof(DiskHashed));
    writer.end_table(entries.size());
    bytes.append(t.dirs.bytes());
    bytes.append(t.names);
    bytes.append(meta);
    writer.end_table(0);
    return std::move(writer).finish();
}

util::Result<FilesIndex> FilesIndex::from_string(std::string bytes) {
    auto owner = std::make_shared<std::string>(std::move(bytes));
    return from_bytes(owner, std::span<const char>(owner->data(), owner->size()));
}

util::Result<FilesIndex> FilesIndex::from_file(int fd) {
    TRY_ASSIGN(CheckedIndex frame, CheckedIndex::open_file(KIND, fd));
    return from_frame(std::move(frame));
}

util::Result<FilesIndex> FilesIndex::from_bytes(std::shared_ptr<const void> owner,
                                                std::span<const char> bytes) {
    TRY_ASSIGN(CheckedIndex frame, CheckedIndex::open(KIND, std::move(owner), bytes));
    return from_frame(std::move(frame));
}

util::Result<FilesIndex> FilesIndex::from_frame(CheckedIndex frame) {
    // Entries are numbered in 32 bits; each table as long as its count says.
    constexpr uint64_t MOST = uint64_t{1} << 32;
    if (frame.count(PACKAGES) >= MOST || frame.count(DIRS) >= MOST ||
        frame.count(ENTRIES) >= MOST || frame.count(HASHED) != frame.count(ENTRIES) ||
        !frame.holds(PACKAGES, sizeof(DiskPackage)) || !frame.holds(DIRS, sizeof(Str)) ||
        !frame.holds(ENTRIES, sizeof(DiskEntry)) || !frame.holds(HASHED, sizeof(DiskHashed)))
        return refused("damaged header");
    FilesIndex index(std::move(frame));
    index.packages_ = index.frame_.count(PACKAGES);
    index.dirs_ = index.frame_.count(DIRS);
    index.entries_ = index.frame_.count(ENTRIES);
    // The packages are few: checked whole, so that every entry belongs to
    // exactly one and a package's range never leaves the entry table.
    const char* table = index.frame_.read(PACKAGES, 0, index.frame_.size(PACKAGES));
    if (table == nullptr) return refused("damaged package table");
    uint64_t next = 0;
    for (uint32_t p = 0; p < index.packages_; ++p) {
        DiskPackage disk;
        std::memcpy(&disk, table + p * sizeof(DiskPackage), sizeof disk);
        if (disk.first_entry != next) return refused("damaged package table");
        next += disk.entry_count;
        if (next > index.entries_) return refused("damaged package table");
    }
    if (next != index.entries_) return refused("damaged package table");
    if (!index.frame_.reason()) return refused("damaged reason");
    return index;
}

std::string_view FilesIndex::text(size_t table, uint64_t at) const {
    if (auto ref = frame_.element_at<Str>(table, at)) {
        if (auto text = frame_.text(POOL, TextRef{ref->offset, ref->length})) return *text;
    }
    return {};
}

IndexKey FilesIndex::key() const { return frame_.key(); }

Verdict FilesIndex::verdict() const { return frame_.verdict(); }

std::string_view FilesIndex::reason() const { return frame_.reason().value_or(""); }

std::string_view FilesIndex::package_name(uint32_t package) const {
    if (package >= packages_) return frame_.fail(), std::string_view();
    return text(PACKAGES, uint64_t{package} * sizeof(DiskPackage) + offsetof(DiskPackage, name));
}

std::string_view FilesIndex::package_version(uint32_t package) const {
    if (package >= packages_) return frame_.fail(), std::string_view();
    return text(PACKAGES, uint64_t{package} * sizeof(DiskPackage) + offsetof(DiskPackage, version));
}

std::pair<uint32_t, uint32_t> FilesIndex::package_entries(uint32_t package) const {
    // In bounds when it is read at all: checked when opened.
    auto disk = frame_.element<DiskPackage>(PACKAGES, package);
    if (!disk) return {0, 0};
    return {disk->first_entry, disk->entry_count};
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
    auto disk = frame_.element<DiskEntry>(ENTRIES, entry);
    if (!disk) return {};
    auto dir = frame_.element<Str>(DIRS, disk->dir);
    if (!dir) return {};
    auto dir_text = frame_.text(POOL, TextRef{dir->offset, dir->length});
    auto name_text = frame_.text(POOL, TextRef{disk->name.offset, disk->name.length});
    if (!dir_text || !name_text) return {};
    return {*dir_text, *name_text};
}

std::pair<uint32_t, uint32_t> FilesIndex::hashed(size_t position) const {
    auto disk = frame_.element<DiskHashed>(HASHED, position);
    if (!disk) return {0, 0};
    return {disk->hash, disk->entry};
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
    for (size_t i = low; i < entries_ && !damaged(); ++i) {
        auto [here, entry] = hashed(i);
        if (here != hash) break;
        if (this->entry(entry).name == name) found.push_back(entry);
    }
    return found;
}

}  // namespace tessera::db

#include "db/sync_index.hpp"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "0.0.0"
#endif

namespace tessera::db {

namespace {

constexpr char MAGIC[8] = {'T', 'S', 'R', 'S', 'Y', 'N', 'C', '\n'};
constexpr uint32_t ABSENT = UINT32_MAX;
constexpr size_t TEXTS = static_cast<size_t>(TextField::COUNT);
constexpr size_t NUMBERS = static_cast<size_t>(NumberField::COUNT);
constexpr size_t LISTS = static_cast<size_t>(ListField::COUNT);

struct DiskStr {
    uint32_t offset;
    uint32_t length;
};

struct DiskRecord {
    DiskStr texts[TEXTS];
    uint64_t list_begin;
    uint32_t list_count[LISTS];
    uint32_t reserved;
    int64_t numbers[NUMBERS];
};
static_assert(sizeof(DiskRecord) == 152);

struct DiskSource {
    DiskStr name;
    FileIdentity identity;
};
static_assert(sizeof(DiskSource) == 56);

struct DiskHeader {
    char magic[8];
    uint32_t format;
    uint32_t header_size;
    char backend_version[32];
    IndexKey key;
    uint32_t verdict;
    DiskStr reason;
    uint32_t package_count;
    uint64_t item_count;
    uint64_t pool_size;
    uint64_t source_count;  // its table lies between the list items and the pool
    uint32_t payload_crc;
    uint32_t header_crc;  // of every byte before it
};
static_assert(sizeof(DiskHeader) == 344);

// Far above any repository's: a larger file is no index of ours.
constexpr size_t MAX_INDEX_SIZE = size_t{1} << 30;

uint32_t crc_of(const void* data, size_t size) { return libdeflate_crc32(0, data, size); }

template <class T>
T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

util::Result<SyncIndex> refused(const char* why) {
    return util::failure(std::string("not a usable index: ") + why);
}

}  // namespace

FileIdentity identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return FileIdentity{
        static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_size),        static_cast<int64_t>(st.st_mtim.tv_sec),
        static_cast<int64_t>(st.st_mtim.tv_nsec), 1};
}

IndexBuilder::Str IndexBuilder::intern(std::string_view text) {
    Str str{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(text.size())};
    pool_.append(text);
    pool_.push_back('\0');  // so that libalpm's C functions can take the texts as they are
    return str;
}

uint32_t IndexBuilder::package(std::string_view name, std::string_view version) {
    // Entries of one package come one after the other: the last is checked first.
    if (last_ != UINT32_MAX &&
        text_of(records_[last_].texts[static_cast<size_t>(TextField::Name)]) == name) {
        return last_;
    }
    auto [found, made] =
        by_name_.try_emplace(std::string(name), static_cast<uint32_t>(records_.size()));
    if (made) {
        Record record;
        record.texts[static_cast<size_t>(TextField::Name)] = intern(name);
        record.texts[static_cast<size_t>(TextField::Version)] = intern(version);
        records_.push_back(record);
    }
    return last_ = found->second;
}

void IndexBuilder::set(uint32_t package, TextField field, std::string_view value) {
    records_[package].texts[static_cast<size_t>(field)] = intern(value);
}

void IndexBuilder::set(uint32_t package, NumberField field, int64_t value) {
    records_[package].numbers[static_cast<size_t>(field)] = value;
}

void IndexBuilder::add(uint32_t package, ListField list, std::string_view value) {
    items_.push_back(Item{package, list, intern(value)});
}

void IndexBuilder::source(std::string_view name, const FileIdentity& identity) {
    sources_.emplace_back(intern(name), identity);
}

std::string IndexBuilder::finish(const IndexKey& key, Verdict verdict,
                                 std::string_view reason) const {
    size_t count = verdict == Verdict::Readable ? records_.size() : 0;
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return text_of(records_[a].texts[0]) < text_of(records_[b].texts[0]);
    });
    std::vector<uint32_t> position(records_.size());
    for (uint32_t i = 0; i < count; ++i) position[order[i]] = i;

    // List items grouped by package, then list, in the order they came: a
    // counting sort, since the records hold only where each group begins.
    std::vector<uint64_t> starts(count * LISTS + 1, 0);
    if (count > 0) {
        for (const auto& item : items_)
            ++starts[position[item.package] * LISTS + static_cast<size_t>(item.list) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
    }
    std::vector<DiskStr> items(count > 0 ? items_.size() : 0);
    std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
    if (count > 0) {
        for (const auto& item : items_) {
            size_t group = position[item.package] * LISTS + static_cast<size_t>(item.list);
            items[next[group]++] = DiskStr{item.text.offset, item.text.length};
        }
    }

    DiskHeader header{};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.format = INDEX_FORMAT;
    header.header_size = sizeof(DiskHeader);
    std::strncpy(header.backend_version, TESSERA_VERSION, sizeof header.backend_version - 1);
    header.key = key;
    header.verdict = static_cast<uint32_t>(verdict);
    header.package_count = static_cast<uint32_t>(count);
    header.item_count = items.size();
    header.source_count = sources_.size();
    // Sources name texts of the pool: it is kept whole when there are any.
    bool whole_pool = count > 0 || !sources_.empty();
    size_t pool_size = (whole_pool ? pool_.size() : 0) + reason.size() + 1;
    header.pool_size = pool_size;
    header.reason = DiskStr{static_cast<uint32_t>(pool_size - reason.size() - 1),
                            static_cast<uint32_t>(reason.size())};

    std::string bytes(sizeof(DiskHeader), '\0');
    bytes.reserve(sizeof(DiskHeader) + count * sizeof(DiskRecord) + items.size() * sizeof(DiskStr) +
                  sources_.size() * sizeof(DiskSource) + pool_size);
    for (uint32_t i = 0; i < count; ++i) {
        const Record& record = records_[order[i]];
        DiskRecord disk{};
        for (size_t t = 0; t < TEXTS; ++t)
            disk.texts[t] = DiskStr{record.texts[t].offset, record.texts[t].length};
        disk.list_begin = starts[i * LISTS];
        for (size_t l = 0; l < LISTS; ++l)
            disk.list_count[l] =
                static_cast<uint32_t>(starts[i * LISTS + l + 1] - starts[i * LISTS + l]);
        std::memcpy(disk.numbers, record.numbers, sizeof disk.numbers);
        bytes.append(reinterpret_cast<const char*>(&disk), sizeof disk);
    }
    bytes.append(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(DiskStr));
    for (const auto& [name, identity] : sources_) {
        DiskSource disk{DiskStr{name.offset, name.length}, identity};
        bytes.append(reinterpret_cast<const char*>(&disk), sizeof disk);
    }
    if (whole_pool) bytes.append(pool_);
    bytes.append(reason);
    bytes.push_back('\0');

    header.payload_crc =
        crc_of(bytes.data() + sizeof(DiskHeader), bytes.size() - sizeof(DiskHeader));
    header.header_crc = crc_of(&header, offsetof(DiskHeader, header_crc));
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

util::Result<SyncIndex> SyncIndex::from_string(std::string bytes) {
    auto owner = std::make_shared<std::string>(std::move(bytes));
    return from_bytes(owner, std::span<const char>(owner->data(), owner->size()));
}

util::Result<SyncIndex> SyncIndex::from_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(util::errno_error(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    auto size = static_cast<size_t>(st.st_size);
    if (size < sizeof(DiskHeader)) return refused("too short");
    if (size > MAX_INDEX_SIZE) return refused("too large");
    // Read, not mapped: a mapped file truncated under the reader would raise
    // SIGBUS where a short read is only an index that fails its check. Into
    // memory left uninitialised, in one piece: it is written once, by read.
    std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buffer.get() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return refused("shorter than it was");
        done += static_cast<size_t>(n);
    }
    std::span<const char> bytes(buffer.get(), size);
    return from_bytes(std::move(buffer), bytes);
}

std::optional<IndexKey> SyncIndex::key_of_file(int fd) {
    DiskHeader header{};
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return std::nullopt;
    char version[sizeof header.backend_version] = {};
    std::strncpy(version, TESSERA_VERSION, sizeof version - 1);
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0 || header.format != INDEX_FORMAT ||
        header.header_size != sizeof(DiskHeader) ||
        std::memcmp(version, header.backend_version, sizeof version) != 0 ||
        header.header_crc != crc_of(&header, offsetof(DiskHeader, header_crc)))
        return std::nullopt;
    return header.key;
}

util::Result<SyncIndex> SyncIndex::from_bytes(std::shared_ptr<const void> owner,
                                              std::span<const char> bytes) {
    if (bytes.size() < sizeof(DiskHeader)) return refused("too short");
    auto header = load<DiskHeader>(bytes.data());
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0) return refused("not an index");
    if (header.format != INDEX_FORMAT || header.header_size != sizeof(DiskHeader))
        return refused("another format");
    char version[sizeof header.backend_version] = {};
    std::strncpy(version, TESSERA_VERSION, sizeof version - 1);
    if (std::memcmp(version, header.backend_version, sizeof version) != 0)
        return refused("made by another version");
    if (header.header_crc != crc_of(&header, offsetof(DiskHeader, header_crc)))
        return refused("damaged header");
    if (header.verdict > static_cast<uint32_t>(Verdict::Unreadable))
        return refused("damaged header");
    // Sizes checked in 64 bits, each small enough that the sum cannot wrap.
    uint64_t count = header.package_count;
    if (header.item_count > (uint64_t{1} << 40) || header.pool_size > (uint64_t{1} << 40) ||
        header.source_count > (uint64_t{1} << 40))
        return refused("damaged header");
    uint64_t expected = sizeof(DiskHeader) + count * sizeof(DiskRecord) +
                        header.item_count * sizeof(DiskStr) +
                        header.source_count * sizeof(DiskSource) + header.pool_size;
    if (expected != bytes.size()) return refused("truncated or too long");
    if (header.payload_crc !=
        crc_of(bytes.data() + sizeof(DiskHeader), bytes.size() - sizeof(DiskHeader)))
        return refused("damaged");

    SyncIndex index;
    index.owner_ = std::move(owner);
    index.bytes_ = bytes;
    index.count_ = count;
    index.records_ = sizeof(DiskHeader);
    index.items_ = index.records_ + count * sizeof(DiskRecord);
    index.sources_ = index.items_ + header.item_count * sizeof(DiskStr);
    index.sources_count_ = header.source_count;
    index.pool_ = index.sources_ + header.source_count * sizeof(DiskSource);
    uint64_t pool_size = header.pool_size;
    // Every text lies inside the pool and ends in a NUL there.
    const char* pool = bytes.data() + index.pool_;
    auto inside = [pool, pool_size](DiskStr s, bool required) {
        if (s.offset == ABSENT) return !required && s.length == 0;
        return uint64_t{s.offset} + s.length < pool_size && pool[s.offset + s.length] == '\0';
    };
    if (!inside(header.reason, false)) return refused("damaged reason");
    std::string_view previous;
    for (uint64_t i = 0; i < count; ++i) {
        auto record = load<DiskRecord>(bytes.data() + index.records_ + i * sizeof(DiskRecord));
        for (size_t t = 0; t < TEXTS; ++t) {
            if (!inside(record.texts[t], t <= static_cast<size_t>(TextField::Version)))
                return refused("damaged record");
        }
        uint64_t items = 0;
        for (uint32_t n : record.list_count) items += n;
        if (record.list_begin > header.item_count || items > header.item_count - record.list_begin)
            return refused("damaged record");
        // Lookups bisect the names: they must be in libalpm's order, each once.
        std::string_view name(bytes.data() + index.pool_ + record.texts[0].offset,
                              record.texts[0].length);
        if (i > 0 && !(previous < name)) return refused("names out of order");
        previous = name;
    }
    for (uint64_t i = 0; i < header.item_count; ++i) {
        if (!inside(load<DiskStr>(bytes.data() + index.items_ + i * sizeof(DiskStr)), true))
            return refused("damaged list");
    }
    for (uint64_t i = 0; i < header.source_count; ++i) {
        if (!inside(load<DiskSource>(bytes.data() + index.sources_ + i * sizeof(DiskSource)).name,
                    true))
            return refused("damaged source");
    }
    return index;
}

IndexKey SyncIndex::key() const { return load<DiskHeader>(bytes_.data()).key; }

Verdict SyncIndex::verdict() const {
    return static_cast<Verdict>(load<DiskHeader>(bytes_.data()).verdict);
}

std::string_view SyncIndex::reason() const {
    auto header = load<DiskHeader>(bytes_.data());
    if (header.reason.offset == ABSENT) return {};
    return std::string_view(bytes_.data() + pool_ + header.reason.offset, header.reason.length);
}

size_t SyncIndex::size() const { return count_; }

std::pair<std::string_view, FileIdentity> SyncIndex::source(size_t position) const {
    auto disk = load<DiskSource>(bytes_.data() + sources_ + position * sizeof(DiskSource));
    return {std::string_view(bytes_.data() + pool_ + disk.name.offset, disk.name.length),
            disk.identity};
}

std::optional<PackageView> SyncIndex::find(std::string_view name) const {
    size_t low = 0;
    size_t high = count_;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        std::string_view here = at(middle).name();
        if (here == name) return at(middle);
        if (here < name)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}

std::optional<std::string_view> PackageView::text(TextField field) const {
    const char* record =
        index_->bytes_.data() + index_->records_ + size_t{position_} * sizeof(DiskRecord);
    auto str = load<DiskStr>(record + offsetof(DiskRecord, texts) +
                             static_cast<size_t>(field) * sizeof(DiskStr));
    if (str.offset == ABSENT) return std::nullopt;
    return std::string_view(index_->bytes_.data() + index_->pool_ + str.offset, str.length);
}

int64_t PackageView::number(NumberField field) const {
    const char* record =
        index_->bytes_.data() + index_->records_ + size_t{position_} * sizeof(DiskRecord);
    return load<int64_t>(record + offsetof(DiskRecord, numbers) +
                         static_cast<size_t>(field) * sizeof(int64_t));
}

std::optional<std::string> owned_text(const PackageView& package, TextField field) {
    if (auto value = package.text(field)) return std::string(*value);
    return std::nullopt;
}

std::vector<std::string_view> PackageView::list(ListField list) const {
    auto record = load<DiskRecord>(index_->bytes_.data() + index_->records_ +
                                   size_t{position_} * sizeof(DiskRecord));
    uint64_t first = record.list_begin;
    for (size_t l = 0; l < static_cast<size_t>(list); ++l) first += record.list_count[l];
    std::vector<std::string_view> texts;
    texts.reserve(record.list_count[static_cast<size_t>(list)]);
    for (uint32_t i = 0; i < record.list_count[static_cast<size_t>(list)]; ++i) {
        auto str =
            load<DiskStr>(index_->bytes_.data() + index_->items_ + (first + i) * sizeof(DiskStr));
        texts.emplace_back(index_->bytes_.data() + index_->pool_ + str.offset, str.length);
    }
    return texts;
}

}  // namespace tessera::db

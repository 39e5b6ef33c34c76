/*
 * Turns the fields of a package database into one string of sorted fixed-size tables and their
 * texts, and answers lookups from such a string. The builder gathers texts in one pool, with
 * records and list items that refer to it by offset; finish() orders them and writes the tables.
 * On the reading side each factory ends in from_frame(), which checks the counts and, for bytes
 * not built here, the names. A view's getter calls a read such as text_at(), which tries the frame
 * first and turns to replacement() when that fails.
 */
#include "db/sync_index.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace tessera::db {

namespace {

constexpr IndexKind KIND{{'T', 'S', 'R', 'S', 'Y', 'N', 'C', '\n'}, INDEX_FORMAT};
constexpr size_t TEXTS = static_cast<size_t>(TextField::COUNT);
constexpr size_t NUMBERS = static_cast<size_t>(NumberField::COUNT);
constexpr size_t LISTS = static_cast<size_t>(ListField::COUNT);
// Name and Version are in the table of heads; the record holds the others.
constexpr size_t HEAD_TEXTS = 2;
constexpr size_t OTHER_TEXTS = TEXTS - HEAD_TEXTS;

// The tables, in the file's order (0 is the frame's reason).
enum Table : size_t {
    HEADS = 1,    // DiskHead per package: what a lookup and a walk of names read
    SHORT = 2,    // the texts of the heads and the sources' names
    RECORDS = 3,  // DiskRecord per package
    ITEMS = 4,    // TextRef per list item, in LONG
    SOURCES = 5,  // DiskSource
    LONG = 6,     // every other text, a package's together
};

struct DiskHead {
    TextRef name;
    TextRef version;
};
static_assert(sizeof(DiskHead) == 16);

// One package's fields at a fixed size: 6 texts of 8 bytes, 8 for `list_begin`, 28 for the list
// counts, 4 of `reserved` that keep the numbers on an 8-byte boundary, and 48 of numbers make 136.
// Only the first list's start is stored, since a package's lists follow each other and the counts
// give the rest.
struct DiskRecord {
    TextRef texts[OTHER_TEXTS];  // in LONG
    uint64_t list_begin;
    uint32_t list_count[LISTS];
    uint32_t reserved;
    int64_t numbers[NUMBERS];
};
static_assert(sizeof(DiskRecord) == 136);

struct DiskSource {
    TextRef name;  // in SHORT
    FileIdentity identity;
};
static_assert(sizeof(DiskSource) == 56);

template <class T>
void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Appends a text and its NUL to a table of texts.
TextRef put(std::string& table, std::string_view text) {
    // The offset is the table's size before the append and the length leaves out the NUL: "xy" put
    // into a table of 4 bytes gives {4, 2} and a table of 7.
    TextRef ref{static_cast<uint32_t>(table.size()), static_cast<uint32_t>(text.size())};
    table.append(text).push_back('\0');
    return ref;
}

}  // namespace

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

void IndexBuilder::reserve(size_t bytes) {
    pool_.reserve(bytes);
    // About a kilobyte of tar per package, and a list item per 64 bytes.
    records_.reserve(bytes / 1024);
    items_.reserve(bytes / 64);
}

// Both refusals come before the first change, which is what leaves this builder as it was on
// false. After them the other's parts are appended and renumbered: with 100 bytes of pool and 5
// records here, its text at offset 10 moves to 110 and its package 2 becomes 7.
bool IndexBuilder::join(IndexBuilder&& other) {
    for (const auto& [name, package] : other.by_name_) {
        if (by_name_.contains(name)) return false;
    }
    // Keeps each offset within 32 bits and below UINT32_MAX, which marks an absent text.
    if (pool_.size() + other.pool_.size() >= UINT32_MAX) return false;
    auto shift = static_cast<uint32_t>(pool_.size());
    auto base = static_cast<uint32_t>(records_.size());
    auto moved = [shift](Str str) {
        // An absent text must stay UINT32_MAX; shifted, it would wrap round to an offset that
        // looks real.
        if (str.offset != UINT32_MAX) str.offset += shift;
        return str;
    };
    pool_.append(other.pool_);
    for (Record record : other.records_) {
        for (Str& text : record.texts) text = moved(text);
        records_.push_back(record);
    }
    for (Item item : other.items_) {
        item.package += base;
        item.text = moved(item.text);
        items_.push_back(item);
    }
    for (auto [name, identity] : other.sources_) sources_.emplace_back(moved(name), identity);
    for (auto& [name, package] : other.by_name_) package += base;
    by_name_.merge(other.by_name_);
    last_ = UINT32_MAX;
    other = IndexBuilder();
    return true;
}

// `package` must be a number that package() returned; it is not checked here. A replaced text
// stays in the pool, but finish() copies only the texts that something still refers to, so it does
// not reach the file.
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
    // The inverse of `order`: for records named c, a, b, `order` is 1, 2, 0 and `position` is 2,
    // 0, 1. Items carry record numbers and need it to find their package's sorted place.
    std::vector<uint32_t> position(records_.size());
    for (uint32_t i = 0; i < count; ++i) position[order[i]] = i;

    // List items grouped by package, then list, in the order they came: a
    // counting sort, since the records hold only where each group begins.
    std::vector<uint64_t> starts(count * LISTS + 1, 0);
    std::vector<Str> items(count > 0 ? items_.size() : 0);
    if (count > 0) {
        // Each item is counted one slot after its group, so that the running sum leaves in
        // starts[g] the number of items in earlier groups, which is where group g begins, and in
        // starts[g + 1] where it ends. A Depends item (list 3) of the package at position 1 is in
        // group 1 * 7 + 3 = 10 and is counted in slot 11.
        for (const auto& item : items_)
            ++starts[position[item.package] * LISTS + static_cast<size_t>(item.list) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        // A copy to advance, because the records below still need `starts` unchanged. The last
        // entry is left out: it is only the end of the last group.
        std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
        for (const auto& item : items_) {
            size_t group = position[item.package] * LISTS + static_cast<size_t>(item.list);
            items[next[group]++] = item.text;
        }
    }

    IndexWriter writer(KIND, key, verdict, reason);
    // The bytes appended up to each end_table() make up one table, so the calls must come in the
    // order of the enum Table.
    std::string& bytes = writer.bytes();
    // The heads, then their texts, in the packages' order.
    bytes.reserve(bytes.size() + count * (sizeof(DiskHead) + sizeof(DiskRecord)) +
                  items.size() * sizeof(TextRef) + sources_.size() * sizeof(DiskSource) +
                  pool_.size() + 4096);
    std::string short_texts;
    short_texts.reserve(count * 24);
    for (uint32_t i = 0; i < count; ++i) {
        const Record& record = records_[order[i]];
        DiskHead head{};
        head.name = put(short_texts, text_of(record.texts[0]));
        head.version = put(short_texts, text_of(record.texts[1]));
        append(bytes, head);
    }
    writer.end_table(count);
    std::vector<TextRef> source_names;
    source_names.reserve(sources_.size());
    for (const auto& [name, identity] : sources_)
        source_names.push_back(put(short_texts, text_of(name)));
    bytes.append(short_texts);
    writer.end_table(0);

    // The records; their long texts a field at a time (a search reads every
    // description and nothing else of them), then the list items.
    std::string long_texts;
    long_texts.reserve(pool_.size());
    // Kept aside because the texts are laid out field by field but the records package by package.
    // The description is t = 2, so for the package at position 2 its reference waits in refs[2 * 6
    // + 2] = refs[14].
    std::vector<TextRef> refs(count * OTHER_TEXTS);
    for (size_t t = 0; t < OTHER_TEXTS; ++t) {
        for (uint32_t i = 0; i < count; ++i) {
            Str str = records_[order[i]].texts[HEAD_TEXTS + t];
            // ABSENT_TEXT tells an absent text from an empty one, which has a real offset, a NUL
            // and length 0.
            refs[i * OTHER_TEXTS + t] =
                str.offset == UINT32_MAX ? TextRef{ABSENT_TEXT, 0} : put(long_texts, text_of(str));
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Record& record = records_[order[i]];
        DiskRecord disk{};
        for (size_t t = 0; t < OTHER_TEXTS; ++t) disk.texts[t] = refs[i * OTHER_TEXTS + t];
        disk.list_begin = starts[i * LISTS];
        for (size_t l = 0; l < LISTS; ++l)
            disk.list_count[l] =
                static_cast<uint32_t>(starts[i * LISTS + l + 1] - starts[i * LISTS + l]);
        std::memcpy(disk.numbers, record.numbers, sizeof disk.numbers);
        append(bytes, disk);
    }
    writer.end_table(count);
    // These still add to `long_texts`, which is why that table is written last; a reference holds
    // only an offset and a length, so it can go out before its text.
    for (Str item : items) append(bytes, put(long_texts, text_of(item)));
    writer.end_table(items.size());
    for (size_t i = 0; i < sources_.size(); ++i)
        append(bytes, DiskSource{source_names[i], sources_[i].second});
    writer.end_table(sources_.size());
    bytes.append(long_texts);
    writer.end_table(0);
    return std::move(writer).finish();
}

SyncIndex::SyncIndex(CheckedIndex frame) : frame_(std::move(frame)) {}

util::Result<SyncIndex> SyncIndex::from_frame(CheckedIndex frame, bool built) {
    // Counts that the tables' sizes bear out (the reads check every
    // position against its table all the same).
    if (!frame.holds(HEADS, sizeof(DiskHead)) || frame.count(RECORDS) != frame.count(HEADS) ||
        !frame.holds(RECORDS, sizeof(DiskRecord)) || !frame.holds(ITEMS, sizeof(TextRef)) ||
        !frame.holds(SOURCES, sizeof(DiskSource)) || frame.count(HEADS) > UINT32_MAX)
        return util::failure("not a usable index: damaged header");
    // Lookups bisect the names: they must be in libalpm's order, each once.
    // Every query reads most of their blocks anyway, so they are checked
    // whole here, with their versions.
    if (!built) {
        const char* heads = frame.read(HEADS, 0, frame.size(HEADS));
        if (heads == nullptr || frame.read(SHORT, 0, frame.size(SHORT)) == nullptr)
            return util::failure("not a usable index: damaged names");
        std::string_view previous;
        for (uint64_t i = 0; i < frame.count(HEADS); ++i) {
            DiskHead head;
            std::memcpy(&head, heads + i * sizeof head, sizeof head);
            auto name = frame.text(SHORT, head.name);
            if (!name || !frame.text(SHORT, head.version))
                return util::failure("not a usable index: damaged names");
            // Strictly less, so that a repeated name is refused as well as one out of order.
            if (i > 0 && !(previous < *name))
                return util::failure("not a usable index: names out of order");
            previous = *name;
        }
    }
    SyncIndex index(std::move(frame));
    index.count_ = index.frame_.count(HEADS);
    index.sources_count_ = index.frame_.count(SOURCES);
    return index;
}

util::Result<SyncIndex> SyncIndex::from_bytes(std::shared_ptr<const void> owner,
                                              std::span<const char> bytes) {
    TRY_ASSIGN(CheckedIndex frame, CheckedIndex::open(KIND, std::move(owner), bytes));
    return from_frame(std::move(frame), false);
}

util::Result<SyncIndex> SyncIndex::from_string(std::string bytes) {
    // The string is moved to its final place before the span is taken: a short string may keep its
    // characters inside the object, and a span of the old one would then dangle.
    auto owner = std::make_shared<std::string>(std::move(bytes));
    return from_bytes(owner, std::span<const char>(owner->data(), owner->size()));
}

util::Result<SyncIndex> SyncIndex::from_built(std::shared_ptr<const std::string> bytes) {
    std::span<const char> span(bytes->data(), bytes->size());
    TRY_ASSIGN(CheckedIndex frame, CheckedIndex::open(KIND, std::move(bytes), span, true));
    return from_frame(std::move(frame), true);
}

util::Result<SyncIndex> SyncIndex::from_file(int fd) {
    TRY_ASSIGN(CheckedIndex frame, CheckedIndex::open_file(KIND, fd));
    return from_frame(std::move(frame), false);
}

std::optional<IndexKey> SyncIndex::key_of_file(int fd) {
    return CheckedIndex::key_of_file(KIND, fd);
}

const SyncIndex* SyncIndex::replacement() const {
    if (!fallen_) {
        // Set before the attempt, so a rebuild that fails is not tried again: later calls return
        // nullptr, and other positions are still read from the frame. The replacement is given no
        // rebuild of its own, which ends the chain after one step.
        fallen_ = true;
        if (rebuild_) {
            if (auto bytes = rebuild_()) {
                auto owned = std::make_shared<const std::string>(std::move(*bytes));
                if (auto built = from_built(std::move(owned)))
                    fallback_ = std::make_unique<SyncIndex>(std::move(*built));
            }
        }
    }
    return fallback_.get();
}

// True with nothing in `out` means that the package lacks the text; false means that it could not
// be read. The other reads go the same way: this frame unless a replacement exists, then the
// bounds check, then the replacement.
bool SyncIndex::text_at(uint32_t position, TextField field,
                        std::optional<std::string_view>& out) const {
    auto f = static_cast<size_t>(field);
    if (position < count_ && !fallback_) {
        if (f < HEAD_TEXTS) {
            if (auto head = frame_.element<DiskHead>(HEADS, position)) {
                if (auto text = frame_.text(SHORT, f == 0 ? head->name : head->version)) {
                    out = text;
                    return true;
                }
            }
        } else if (auto record = frame_.element<DiskRecord>(RECORDS, position)) {
            TextRef ref = record->texts[f - HEAD_TEXTS];
            if (ref.offset == ABSENT_TEXT && ref.length == 0) {
                out = std::nullopt;
                return true;
            }
            if (auto text = frame_.text(LONG, ref)) {
                out = text;
                return true;
            }
        }
    }
    // A position past the end is no sign of damage and must not set off a rebuild.
    if (position >= count_) return false;
    const SyncIndex* other = replacement();
    return other != nullptr && other->text_at(position, field, out);
}

bool SyncIndex::number_at(uint32_t position, NumberField field, int64_t& out) const {
    if (position < count_ && !fallback_) {
        if (auto record = frame_.element<DiskRecord>(RECORDS, position)) {
            out = record->numbers[static_cast<size_t>(field)];
            return true;
        }
    }
    if (position >= count_) return false;
    const SyncIndex* other = replacement();
    return other != nullptr && other->number_at(position, field, out);
}

bool SyncIndex::list_at(uint32_t position, ListField list,
                        std::vector<std::string_view>& out) const {
    if (position < count_ && !fallback_) {
        if (auto record = frame_.element<DiskRecord>(RECORDS, position)) {
            uint64_t first = record->list_begin;
            // A list starts at `list_begin` plus the counts of the lists before it: with a begin
            // of 40 and counts of 1, 0 and 2, Depends starts at item 43.
            for (size_t l = 0; l < static_cast<size_t>(list); ++l) first += record->list_count[l];
            uint32_t count = record->list_count[static_cast<size_t>(list)];
            out.clear();
            // Capped by the size of the table, so that a damaged count cannot ask for a huge
            // allocation.
            out.reserve(std::min<uint64_t>(count, frame_.count(ITEMS)));
            bool whole = true;
            for (uint32_t i = 0; i < count && whole; ++i) {
                auto ref = frame_.element<TextRef>(ITEMS, first + i);
                auto text = ref ? frame_.text(LONG, *ref) : std::nullopt;
                if (text)
                    out.push_back(*text);
                else
                    whole = false;
            }
            if (whole) return true;
        }
    }
    // Drops the texts gathered before the read that failed, so that a list does not mix the two
    // indexes.
    out.clear();
    if (position >= count_) return false;
    const SyncIndex* other = replacement();
    return other != nullptr && other->list_at(position, list, out);
}

bool SyncIndex::source_at(size_t position, std::pair<std::string_view, FileIdentity>& out) const {
    if (position < sources_count_ && !fallback_) {
        if (auto source = frame_.element<DiskSource>(SOURCES, position)) {
            if (auto name = frame_.text(SHORT, source->name)) {
                out = {*name, source->identity};
                return true;
            }
        }
    }
    if (position >= sources_count_) return false;
    const SyncIndex* other = replacement();
    return other != nullptr && other->source_at(position, out);
}

std::string_view SyncIndex::reason() const {
    if (auto reason = fallback_ ? std::nullopt : frame_.reason()) return *reason;
    const SyncIndex* other = replacement();
    return other != nullptr ? other->reason() : std::string_view();
}

std::pair<std::string_view, FileIdentity> SyncIndex::source(size_t position) const {
    std::pair<std::string_view, FileIdentity> out;
    if (!source_at(position, out)) return {};
    return out;
}

// A bisection over [low, high) that relies on the names being in strict order, as finish() sorts
// them. The view returned holds this index's address, so the index must stay where it is while the
// view is used.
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

size_t SyncIndex::lower_bound(std::string_view name, size_t from) const {
    // Galloping: steps of 1, 2, 4... until a name not less than `name`, then
    // a binary search within the last step.
    size_t low = from;
    size_t step = 1;
    size_t high = from;
    // From `from` on, the names before `low` are less than `name`. If the answer is position 10 of
    // 100 and `from` is 0, positions 0, 1, 3, 7 and 15 are probed, which leaves 8 to 15 for the
    // bisection; an answer close to `from` costs only a few probes.
    while (high < count_ && at(high).name() < name) {
        low = high + 1;
        high = std::min(count_, high + step);
        step *= 2;
    }
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (at(middle).name() < name)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::string_view PackageView::name() const { return text(TextField::Name).value_or(""); }

std::string_view PackageView::version() const { return text(TextField::Version).value_or(""); }

// Nothing stands both for an absent text and for one that could not be read; name() and version()
// turn it into an empty view.
std::optional<std::string_view> PackageView::text(TextField field) const {
    std::optional<std::string_view> out;
    if (!index_->text_at(position_, field, out)) return std::nullopt;
    return out;
}

int64_t PackageView::number(NumberField field) const {
    int64_t out = 0;
    if (!index_->number_at(position_, field, out)) return 0;
    return out;
}

std::vector<std::string_view> PackageView::list(ListField list) const {
    std::vector<std::string_view> out;
    if (!index_->list_at(position_, list, out)) return {};
    return out;
}

std::optional<std::string> owned_text(const PackageView& package, TextField field) {
    if (auto value = package.text(field)) return std::string(*value);
    return std::nullopt;
}

}  // namespace tessera::db

#pragma once

// A derived index of one sync database (or of the local one): every field
// the backend reads from it, in libalpm's order, in the frame of
// db/checked_index.hpp. It is a cache and is checked before it is believed:
// its format and the backend's version and the identity of every file it was
// derived from when it is opened, each block's checksum when a read first
// touches it, every offset inside its table at use. An index that fails when
// opened is treated as absent and rebuilt; one whose block fails in the
// middle of a query answers from then on from the same index built again
// from its sources (on_damage), so that no answer mixes damage in.
//
// What the common queries read lies together at the front: the table of
// names and versions and their texts, then the other fields of each
// package, the list items and, last, the long texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/checked_index.hpp"
#include "db/index_key.hpp"
#include "util/error.hpp"

namespace tessera::db {

enum class TextField : uint32_t { Name, Version, Filename, Base, Desc, Url, Arch, Packager, COUNT };
// InstallDate, Reason and Validation: the local database's, 0 in a sync one.
enum class NumberField : uint32_t {
    BuildDate,
    CSize,
    ISize,
    InstallDate,
    Reason,
    Validation,
    COUNT
};
enum class ListField : uint32_t {
    Licenses,
    Groups,
    Provides,
    Depends,
    OptDepends,
    Conflicts,
    Replaces,
    COUNT
};

// Builds an index's bytes while a database is read, by libalpm's rules for
// repeated fields: a text given again replaces the first, list items add up.
class IndexBuilder {
public:
    // The package of this name, made with `version` when first met (later
    // entries of the same name keep the first version, as libalpm does).
    uint32_t package(std::string_view name, std::string_view version);
    void set(uint32_t package, TextField field, std::string_view value);
    void set(uint32_t package, NumberField field, int64_t value);
    void add(uint32_t package, ListField list, std::string_view value);
    // A file the index was derived from besides those of its key, by name:
    // checked by whoever reads the index (the local database's entries).
    void source(std::string_view name, const FileIdentity& identity);
    size_t count() const { return records_.size(); }
    // Room for the texts of a database of `bytes` (its tar), so that the
    // pool does not move as it grows: room never written costs nothing.
    void reserve(size_t bytes);
    // Takes what `other` built after what this one holds, as if its entries
    // had come after this one's; false, with this one unchanged, when both
    // hold a package of the same name (whose entries would then mix).
    bool join(IndexBuilder&& other);

    // The file's bytes, packages sorted by name as libalpm sorts them. With
    // a verdict other than Readable there are no packages.
    std::string finish(const IndexKey& key, Verdict verdict, std::string_view reason) const;

private:
    struct Str {
        uint32_t offset = UINT32_MAX;  // UINT32_MAX: absent
        uint32_t length = 0;
    };
    struct Record {
        Str texts[static_cast<size_t>(TextField::COUNT)];
        int64_t numbers[static_cast<size_t>(NumberField::COUNT)] = {};
    };
    struct Item {
        uint32_t package;
        ListField list;
        Str text;
    };
    Str intern(std::string_view text);
    std::string_view text_of(Str str) const {
        return std::string_view(pool_).substr(str.offset, str.length);
    }

    std::string pool_;
    std::vector<Record> records_;
    std::vector<Item> items_;
    std::vector<std::pair<Str, FileIdentity>> sources_;
    std::unordered_map<std::string, uint32_t> by_name_;
    uint32_t last_ = UINT32_MAX;
};

class SyncIndex;

// A package as an index holds it: views into the index's bytes, valid while
// the index lives, each followed by a NUL (data() is a C string). Absent
// texts are nothing, as libalpm's NULL.
class PackageView {
public:
    std::string_view name() const;
    std::string_view version() const;
    std::optional<std::string_view> text(TextField field) const;
    int64_t number(NumberField field) const;
    std::vector<std::string_view> list(ListField list) const;

private:
    friend class SyncIndex;
    PackageView(const SyncIndex* index, uint32_t position) : index_(index), position_(position) {}
    const SyncIndex* index_;
    uint32_t position_;
};

// An owned copy of a text, nothing where it is absent.
std::optional<std::string> owned_text(const PackageView& package, TextField field);

// An index: its header checked when it is made, each block when first read.
// Read by one thread at a time.
class SyncIndex {
public:
    // The index in `bytes`, which `owner` keeps alive; an error when its
    // header or its table of checksums does not hold.
    static util::Result<SyncIndex> from_bytes(std::shared_ptr<const void> owner,
                                              std::span<const char> bytes);
    static util::Result<SyncIndex> from_string(std::string bytes);
    // Bytes IndexBuilder::finish has just made in this process, believed
    // without their checksums.
    static util::Result<SyncIndex> from_built(std::shared_ptr<const std::string> bytes);
    // The open file `fd`, mapped.
    static util::Result<SyncIndex> from_file(int fd);
    // The key in the header of the index file open as `fd`, read alone and
    // checked (format, version, header checksum): so that an index made
    // from another state is not opened only to be refused.
    static std::optional<IndexKey> key_of_file(int fd);

    // How to build this index again from what it was derived from, should a
    // block prove damaged: called at most once, on the reading thread, and
    // the index answers from then on from what it returns (the same bytes,
    // since the key is the same), or nothing when it returns nothing.
    void on_damage(std::function<std::optional<std::string>()> rebuild) {
        rebuild_ = std::move(rebuild);
    }
    // Whether a block proved damaged (and the index was built again).
    bool fell_back() const { return fallen_; }

    IndexKey key() const { return frame_.key(); }
    Verdict verdict() const { return frame_.verdict(); }
    std::string_view reason() const;
    size_t size() const { return count_; }
    // CheckedIndex::release_pages, for a reader that has gone through the
    // whole index and keeps a few of its packages.
    void release_pages() const { frame_.release_pages(); }
    PackageView at(size_t position) const { return {this, static_cast<uint32_t>(position)}; }
    // The package of exactly this name, as alpm_db_get_pkg finds it.
    std::optional<PackageView> find(std::string_view name) const;
    // The first position at or after `from` whose name is not less than
    // `name` (size() when there is none): for names looked up in their
    // order, each search starting where the one before ended.
    size_t lower_bound(std::string_view name, size_t from) const;
    // The sources the builder was given, in its order.
    size_t source_count() const { return sources_count_; }
    std::pair<std::string_view, FileIdentity> source(size_t position) const;

private:
    friend class PackageView;
    explicit SyncIndex(CheckedIndex frame);
    // `built`: bytes of this process, whose names need no check.
    static util::Result<SyncIndex> from_frame(CheckedIndex frame, bool built);
    // The index that answers instead of this one, once a read failed here;
    // nullptr when none can.
    const SyncIndex* replacement() const;
    // Each read: true with the value, or false when this index cannot give it.
    bool text_at(uint32_t position, TextField field, std::optional<std::string_view>& out) const;
    bool number_at(uint32_t position, NumberField field, int64_t& out) const;
    bool list_at(uint32_t position, ListField list, std::vector<std::string_view>& out) const;
    bool source_at(size_t position, std::pair<std::string_view, FileIdentity>& out) const;

    CheckedIndex frame_;
    size_t count_ = 0;
    size_t sources_count_ = 0;
    std::function<std::optional<std::string>()> rebuild_;
    mutable std::unique_ptr<SyncIndex> fallback_;
    mutable bool fallen_ = false;
};

// The current format; an index of any other is rebuilt.
inline constexpr uint32_t INDEX_FORMAT = 3;

}  // namespace tessera::db

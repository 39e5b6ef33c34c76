#pragma once

// A derived index of one sync database: every field the backend reads from
// it, in the database's order, in one flat file read whole. It is a
// cache and is checked before it is believed: its format and the backend's
// version, the identity of every file it was derived from, a checksum over
// all of it, and every offset inside its bounds. Whatever fails the check is
// treated as absent and rebuilt, never taken for an answer.

#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace tessera::db {

// Which file, in which state. A file rewritten in place with the same size
// and modification time keeps its identity: the one change an index cannot
// see.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint64_t exists = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now (exists 0 when there is none).
FileIdentity identity_of(const std::string& path);

// The files of GPGDir whose change may change a signature's verdict.
inline constexpr const char* KEYRING_FILES[] = {"pubring.gpg", "pubring.kbx", "trustdb.gpg"};

// What an index was derived from; any difference, and it is rebuilt.
struct IndexKey {
    FileIdentity database;
    FileIdentity signature;                          // the database's ".sig"
    FileIdentity keyring[std::size(KEYRING_FILES)];  // GPGDir's KEYRING_FILES
    int64_t siglevel = 0;

    bool operator==(const IndexKey&) const = default;
};

// What libalpm makes of a database.
enum class Verdict : uint32_t {
    Readable = 0,
    Invalid = 1,     // refused for its signature: libalpm holds no packages
    Unreadable = 2,  // libalpm drops it whole: no packages either
};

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
    std::string_view name() const { return *text(TextField::Name); }
    std::string_view version() const { return *text(TextField::Version); }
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

// An index, checked whole when it is made.
class SyncIndex {
public:
    // The index in `bytes`, which `owner` keeps alive; an error when any
    // part of it does not hold.
    static util::Result<SyncIndex> from_bytes(std::shared_ptr<const void> owner,
                                              std::span<const char> bytes);
    static util::Result<SyncIndex> from_string(std::string bytes);
    // Reads the open file `fd` whole and checks it.
    static util::Result<SyncIndex> from_file(int fd);
    // The key in the header of the index file open as `fd`, read alone and
    // checked (format, version, header checksum): so that an index made
    // from another state is not read whole only to be refused.
    static std::optional<IndexKey> key_of_file(int fd);

    IndexKey key() const;
    Verdict verdict() const;
    std::string_view reason() const;
    size_t size() const;
    PackageView at(size_t position) const { return {this, static_cast<uint32_t>(position)}; }
    // The package of exactly this name, as alpm_db_get_pkg finds it.
    std::optional<PackageView> find(std::string_view name) const;
    // The sources the builder was given, in its order.
    size_t source_count() const { return sources_count_; }
    std::pair<std::string_view, FileIdentity> source(size_t position) const;

private:
    friend class PackageView;
    SyncIndex() = default;

    std::shared_ptr<const void> owner_;
    std::span<const char> bytes_;
    size_t records_ = 0;  // offset of the first record
    size_t items_ = 0;
    size_t pool_ = 0;
    size_t sources_ = 0;
    size_t count_ = 0;
    size_t sources_count_ = 0;
};

// The current format; an index of any other is rebuilt.
inline constexpr uint32_t INDEX_FORMAT = 2;

}  // namespace tessera::db

#pragma once

// A derived index of one ".files" database: every package's file list, and
// the file names sorted, so that a name is found by binary search rather
// than by reading every list. Each path is split into its directory and its
// last component (a directory's keeps its final '/': "usr/bin/" is "usr/" and
// "bin/"), both stored once however many entries share them. It is a cache:
// checked before it is believed (format, version, the identity of the files
// it came from, a checksum over all of it), and every offset is checked
// against its table when it is used, so that no file, however damaged, reads
// outside itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/sync_index.hpp"
#include "db/sync_reader.hpp"
#include "util/error.hpp"

namespace tessera::db {

// A path split as the index keeps it: `dir` + `name` is the path, `name` is
// its last component, with the final '/' of a directory.
struct PathParts {
    std::string_view dir;
    std::string_view name;
};
PathParts split_path(std::string_view path);

// Collects the file lists while a ".files" database is read, then writes the
// index of it.
class FilesIndexBuilder final : public FileListSink {
public:
    void reset() override;
    void begin(uint32_t package, std::string_view name) override;
    void add(uint32_t package, std::string_view path) override;

    // The index's bytes: the packages of `packages` (the same database's
    // sync index, for names, versions and libalpm's order), each with its
    // list sorted as libalpm sorts it. No packages unless `verdict` is
    // Readable.
    std::string finish(const IndexKey& key, Verdict verdict, std::string_view reason,
                       const SyncIndex& packages) const;

private:
    struct Span {
        uint64_t offset;
        uint32_t length;
    };
    std::string arena_;
    std::vector<std::vector<Span>> lists_;  // by the builder's package number
    std::unordered_map<std::string, uint32_t> by_name_;
};

// An index of one ".files" database, its header and checksum checked.
class FilesIndex {
public:
    static util::Result<FilesIndex> from_bytes(std::shared_ptr<const void> owner,
                                               std::span<const char> bytes);
    static util::Result<FilesIndex> from_string(std::string bytes);
    static util::Result<FilesIndex> from_file(int fd);

    IndexKey key() const;
    Verdict verdict() const;
    std::string_view reason() const;

    size_t package_count() const { return packages_; }
    std::string_view package_name(uint32_t package) const;
    std::string_view package_version(uint32_t package) const;
    // The package's entries, [first, first + count).
    std::pair<uint32_t, uint32_t> package_entries(uint32_t package) const;
    // The package that holds an entry.
    uint32_t package_of(uint32_t entry) const;

    size_t entry_count() const { return entries_; }
    PathParts entry(uint32_t entry) const;

    size_t name_count() const { return names_; }
    std::string_view name(uint32_t name) const;
    // The number of a last component, by binary search.
    std::optional<uint32_t> find_name(std::string_view name) const;
    // The entries whose last component is `name`, in the order of the
    // packages and of their lists.
    std::vector<uint32_t> entries_named(uint32_t name) const;
    // The number of each entry's last component.
    uint32_t entry_name(uint32_t entry) const;

    // Whether any lookup met an offset outside its table: the index is then
    // damaged, and nothing it answered may be believed.
    bool damaged() const { return damaged_; }

private:
    FilesIndex() = default;
    std::string_view text(uint64_t table, uint64_t count, uint64_t position) const;
    uint32_t number(uint64_t table, uint64_t count, uint64_t position) const;

    std::shared_ptr<const void> owner_;
    std::span<const char> bytes_;
    size_t packages_ = 0;
    size_t dirs_ = 0;
    size_t names_ = 0;
    size_t entries_ = 0;
    uint64_t package_table_ = 0;
    uint64_t dir_table_ = 0;
    uint64_t name_table_ = 0;
    uint64_t name_first_ = 0;
    uint64_t postings_ = 0;
    uint64_t entry_table_ = 0;
    uint64_t pool_ = 0;
    uint64_t pool_size_ = 0;
    mutable bool damaged_ = false;
};

inline constexpr uint32_t FILES_INDEX_FORMAT = 1;

}  // namespace tessera::db

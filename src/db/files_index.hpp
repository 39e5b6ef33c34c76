#pragma once

// A derived index of one ".files" database: every package's file list, and
// its entries sorted by the hash of their file name, so that a name is found
// by binary search rather than by reading every list. Each path is split into its directory and its
// last component (a directory's keeps its final '/': "usr/bin/" is "usr/" and
// "bin/"), the directories stored once however many entries share them. It is a cache:
// checked before it is believed, in the frame of db/checked_index.hpp that it
// shares with the sync index (format, version, the identity of the files it
// came from, a checksum of each 64 KiB block, checked when the block is
// first read, and every offset against its table when it is used), so that
// no file, however damaged, reads outside itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/checked_index.hpp"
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
    FilesIndexBuilder();
    ~FilesIndexBuilder() override;
    FilesIndexBuilder(const FilesIndexBuilder&) = delete;
    FilesIndexBuilder& operator=(const FilesIndexBuilder&) = delete;

    void reset() override;
    void list(uint32_t package, std::string_view name,
              std::span<const std::string_view> paths) override;
    std::unique_ptr<FileListSink> make_part() const override;
    void join(FileListSink&& part, uint32_t first_package) override;

    // The index's bytes: the packages of `packages` (the same database's
    // sync index, for names, versions and libalpm's order), each with its
    // list sorted as libalpm sorts it. No packages unless `verdict` is
    // Readable.
    std::string finish(const IndexKey& key, Verdict verdict, std::string_view reason,
                       const SyncIndex& packages) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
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

    // The entries whose last component is `name`, in the order of the
    // packages and of their lists.
    std::vector<uint32_t> entries_named(std::string_view name) const;
    // The table of names: at each position below entry_count(), a name's
    // hash and an entry of that name, sorted by hash (equal names adjacent,
    // and in entry order).
    std::pair<uint32_t, uint32_t> hashed(size_t position) const;

    // Whether any lookup met an offset outside its table or a block that
    // fails its checksum: the index is then damaged, and nothing it answered
    // may be believed.
    bool damaged() const { return frame_.damaged(); }

private:
    explicit FilesIndex(CheckedIndex frame) : frame_(std::move(frame)) {}
    static util::Result<FilesIndex> from_frame(CheckedIndex frame);
    // The text of the Str at byte `at` of a table.
    std::string_view text(size_t table, uint64_t at) const;

    CheckedIndex frame_;
    size_t packages_ = 0;
    size_t dirs_ = 0;
    size_t entries_ = 0;
};

inline constexpr uint32_t FILES_INDEX_FORMAT = 2;

}  // namespace tessera::db

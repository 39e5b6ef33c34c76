#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/sync_index.hpp"
#include "util/error.hpp"

namespace tessera::db {

// Reads the sync database file open as `fd` as libalpm 13 reads it (the same
// entries, fields, list handling and number parsing), into an index builder.
// Inflates gzip (libdeflate) and zstd files whole in memory and hands the tar
// to libarchive; any other file, and any file the fast way fails on, is read
// the way libalpm reads it, through libarchive's own filters, so that the
// verdict and its reason are libalpm's.
//
// Fails where libalpm drops the whole database (it cannot be opened or read
// to its end, an entry has a name that does not split, a description cannot
// be parsed); the error's message is the reason, for "could not read
// database 'X' (REASON)".
util::Result<IndexBuilder> read_sync_database(int fd);

// Takes the %FILES% lists of a database while it is read: a ".files"
// database holds them beside each package's desc.
class FileListSink {
public:
    virtual ~FileListSink() = default;
    // Forget everything: the database is read again from its start.
    virtual void reset() = 0;
    // The %FILES% list of the package `package` of the builder, named
    // `name`; it replaces any earlier list of that package, as in libalpm.
    // The views are valid during the call.
    virtual void list(uint32_t package, std::string_view name,
                      std::span<const std::string_view> paths) = 0;
    // For a database read in parts on several threads: an empty sink of the
    // same kind for a part (nothing: read in one go), and that part's lists
    // taken after this one's, its packages numbered after `first_package`.
    virtual std::unique_ptr<FileListSink> make_part() const { return nullptr; }
    virtual void join(FileListSink&& /*part*/, uint32_t /*first_package*/) {}
};

// read_sync_database that also hands every %FILES% list to `files`.
util::Result<IndexBuilder> read_sync_database(int fd, FileListSink& files);

}  // namespace tessera::db

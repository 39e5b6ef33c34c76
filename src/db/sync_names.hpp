#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::db {

// Calls `on_name` with the package name of each entry of the sync database
// file at `path`, as libalpm names them when it loads the file: every entry
// that is not a directory, named by the part of its path before the first
// '/' with the last two '-'-separated fields (version and release) removed.
// A name may come more than once (desc and depends files). Reads only the
// entry headers, never the descriptions, which makes it several times faster
// than loading the database through libalpm.
//
// Fails, with the system's or libarchive's text, when the file cannot be
// opened or read to its end, or an entry has a name that does not split:
// libalpm then holds no packages for the whole database, and the caller must
// take none of the names it saw.
util::Status for_each_sync_name(const std::string& path,
                                const std::function<void(std::string_view)>& on_name);

// As for_each_sync_name, with the version of each entry as well ("1:2.0-1"):
// the last two fields of the same part of its path, from which libalpm takes
// a sync package's version too.
util::Status for_each_sync_entry(
    const std::string& path,
    const std::function<void(std::string_view name, std::string_view version)>& on_entry);

// The package name of a database entry path, or empty when it has none.
std::string_view entry_package_name(std::string_view entry_path);

}  // namespace tessera::db

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::db {

// One installed package as the local database's entry names give it.
struct LocalEntry {
    std::string name;
    std::string version;
    std::string directory;  // the entry's own name, "name-version"
};

// The installed packages of the local database directory `local_dir` as
// libalpm lists them (alpm_db_get_pkgcache): every entry that is a
// directory (a link followed) and whose name splits into name and version,
// the first of a repeated name, sorted by name; no description is read.
// For commands that need nothing more of most packages.
util::Result<std::vector<LocalEntry>> read_local_entries(const std::string& local_dir);

// The entry of the package `name` among them, looking closer only at the
// entries whose names begin with it; nothing when there is none or the
// directory cannot be read.
std::optional<LocalEntry> find_local_entry(const std::string& local_dir, std::string_view name);

// The installed size libalpm reads from a local package's desc text
// (%SIZE%), by its own way of reading the file: lines of at most 1023
// bytes, C strings, and the last line read again at the end of the file.
int64_t local_installed_size(std::string_view desc);

// local_installed_size of the entry's desc file; 0 when it cannot be read,
// as libalpm leaves it.
int64_t local_installed_size(const std::string& local_dir, const LocalEntry& entry);

}  // namespace tessera::db

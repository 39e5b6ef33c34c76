#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/local_entries.hpp"
#include "util/error.hpp"

namespace tessera::db {

// What a local package's "files" entry lists, as libalpm reads it: the
// paths (relative to the root, a directory's with a final '/'), sorted as
// libalpm sorts them, and the backup files' paths.
struct LocalFiles {
    std::vector<std::string> files;
    std::vector<std::string> backup;
};

// The text of a "files" entry, by libalpm's rules: lines up to a newline,
// C strings, each list ending at an empty line.
LocalFiles parse_local_files(std::string_view text);

// The "files" entry of `entry` in the local database directory
// `local_dir`; an error when it cannot be read.
util::Result<LocalFiles> read_local_files(const std::string& local_dir, const LocalEntry& entry);

}  // namespace tessera::db

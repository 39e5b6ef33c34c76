#pragma once

// Where the derived indexes of pacman's databases are kept, and what makes
// one believable before its content is checked: one directory of the
// backend's own under "/var/cache", and files in it that only root or the
// user running the command could have written.

#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>

#include "alpm/handle.hpp"
#include "config/paths.hpp"
#include "db/sync_index.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// A repository name that can stand as a file name, and not a hidden one.
bool is_index_name(std::string_view name);

// What an index of the database file `path` of `db` (stat'ed as `database`)
// was derived from: that file, its ".sig", GPGDir's keyrings and the
// database's signature level.
IndexKey database_key(const alpm::Handle& handle, const alpm::SyncDbSetup& db,
                      const std::string& path, const struct stat& database);

// Removes the regular files of `dir` whose names end with `suffix` and are
// not in `wanted`: the indexes of repositories no longer configured.
void remove_other_indexes(int dir, std::string_view suffix, const std::set<std::string>& wanted);

}  // namespace tessera::db

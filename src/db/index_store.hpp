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

// Whether a file or directory with this status is written by nobody but
// root or the user running the command: no one else may change what root's
// commands answer.
bool trusted(const struct stat& st);

// A repository name that can stand as a file name, and not a hidden one.
bool is_index_name(std::string_view name);

// What an index of the database file `path` of `db` (stat'ed as `database`)
// was derived from: that file, its ".sig", GPGDir's keyrings and the
// database's signature level.
IndexKey database_key(const alpm::Handle& handle, alpm_db_t* db, const std::string& path,
                      const struct stat& database);

// The directory `directory` of the backend's cache directory under the
// sysroot, made when missing; an empty Fd when it cannot be made or is not
// trusted.
util::Fd open_index_dir(const util::Sysroot& sysroot, config::OwnedPath directory);

// The index file `name` in `dir` opened for reading, when it is a regular
// file that is trusted; an empty Fd otherwise.
util::Fd open_trusted_index(int dir, const std::string& name);

// Writes an index: a cache that checks itself, so not forced to disk (one
// torn by a crash fails its check and is built again). False when it could
// not be written; the caller answers from what it read all the same.
bool write_index(int dir, const std::string& name, std::string_view bytes);

// Removes the regular files of `dir` whose names end with `suffix` and are
// not in `wanted`: the indexes of repositories no longer configured.
void remove_other_indexes(int dir, std::string_view suffix, const std::set<std::string>& wanted);

}  // namespace tessera::db

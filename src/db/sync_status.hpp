#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alpm/handle.hpp"

namespace tessera::db {

// The file libalpm reads for a sync database.
std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db);

// Why libalpm holds no packages for a sync database before reading it (its
// file does not exist, or its signature is missing or bad), as a warning for
// the page; nothing when the database can be read. A repository that has
// silently no packages would make a system far behind look up to date.
std::optional<std::string> unusable_db_warning(const alpm::Handle& handle, alpm_db_t* db);

// The warning for a database whose file could not be read to its end.
std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason);

}  // namespace tessera::db

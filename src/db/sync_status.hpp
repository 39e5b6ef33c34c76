#pragma once

#include <string>
#include <string_view>

#include "alpm/handle.hpp"
#include "util/error.hpp"

namespace tessera::db {

// The file libalpm reads for a sync database.
std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db);

// The warning for a database whose file could not be read to its end.
std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason);

// The warnings for a database whose file is missing, or that libalpm
// refuses (its signature, mostly).
std::string missing_db_warning(alpm_db_t* db);
std::string invalid_db_warning(alpm_db_t* db, std::string_view reason);

// Fails, saying why, when libalpm will hold no packages for the database,
// found without reading it: its file is missing or libalpm refuses it. For
// commands that leave the reading to libalpm.
util::Status check_db_usable(const alpm::Handle& handle, alpm_db_t* db);

}  // namespace tessera::db

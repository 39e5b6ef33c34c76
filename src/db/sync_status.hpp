#pragma once

#include <string>
#include <string_view>

#include "alpm/handle.hpp"

namespace tessera::db {

// The file libalpm reads for a sync database.
std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db);

// Fails when libalpm would hold no packages for a sync database before
// reading it (its file does not exist, or its signature is missing or bad);
// the error's message is the warning for the page. A repository that has
// silently no packages would make a system far behind look up to date.
util::Status check_db_usable(const alpm::Handle& handle, alpm_db_t* db);

// The warning for a database whose file could not be read to its end.
std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason);

}  // namespace tessera::db

#pragma once

#include <string>
#include <string_view>

#include "alpm/handle.hpp"

namespace tessera::db {

// The file libalpm reads for a sync database.
std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db);

// The warning for a database whose file could not be read to its end.
std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason);

}  // namespace tessera::db

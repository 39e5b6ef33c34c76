#include "db/sync_status.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace tessera::db {

std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db) {
    // libalpm's dbpath always ends in '/'.
    return std::string(alpm_option_get_dbpath(handle.get())) + "sync/" + alpm_db_get_name(db) +
           ".db";
}

std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason) {
    return fmt::format("could not read database '{}' ({})", alpm_db_get_name(db), reason);
}

}  // namespace tessera::db

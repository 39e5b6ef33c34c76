#include "db/sync_status.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/in_root.hpp"

namespace tessera::db {

std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db) {
    // libalpm's dbpath always ends in '/'.
    return std::string(alpm_option_get_dbpath(handle.get())) + "sync/" + alpm_db_get_name(db) +
           ".db";
}

std::string unreadable_db_warning(alpm_db_t* db, std::string_view reason) {
    return fmt::format("could not read database '{}' ({})", alpm_db_get_name(db), reason);
}

std::string missing_db_warning(alpm_db_t* db) {
    return fmt::format("database file for '{}' does not exist", alpm_db_get_name(db));
}

std::string invalid_db_warning(alpm_db_t* db, std::string_view reason) {
    return fmt::format("database '{}' is not valid ({})", alpm_db_get_name(db), reason);
}

std::optional<std::string> db_file_refusal(const alpm::Handle& handle, const util::Sysroot& sysroot,
                                           alpm_db_t* db) {
    std::string path = sync_db_file(handle, db);
    if (!util::resolves_alike(sysroot, path) || !util::resolves_alike(sysroot, path + ".sig")) {
        return fmt::format("database file for '{}' is a symbolic link that leads out of {}",
                           alpm_db_get_name(db), sysroot.dir);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fmt::format("database file for '{}' is not a regular file", alpm_db_get_name(db));
    return std::nullopt;
}

util::Status check_db_usable(const alpm::Handle& handle, const util::Sysroot& sysroot,
                             alpm_db_t* db) {
    if (auto refusal = db_file_refusal(handle, sysroot, db)) return util::failure(*refusal);
    struct stat st {};
    if (::stat(sync_db_file(handle, db).c_str(), &st) != 0 && errno == ENOENT)
        return util::failure(missing_db_warning(db));
    if (alpm_db_get_valid(db) != 0)
        return util::failure(invalid_db_warning(db, alpm::last_error(handle)));
    return {};
}

}  // namespace tessera::db

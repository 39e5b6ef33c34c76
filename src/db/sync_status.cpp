/*
 * Decides whether a sync database may be read and words the warning when it may not. The checks
 * run from the outside in: where the path leads and what kind of file it is, then whether it
 * exists, then libalpm's own verdict. Nothing is remembered between calls, so each answer holds
 * for the file as it was at that moment.
 */
#include "db/sync_status.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::db {

std::string sync_db_file(const alpm::Handle& handle, std::string_view name) {
    return util::concat({handle.setup().db_path, "sync/", name, ".db"});
}

std::string unreadable_db_warning(std::string_view name, std::string_view reason) {
    return fmt::format("could not read database '{}' ({})", name, reason);
}

std::string missing_db_warning(std::string_view name) {
    return fmt::format("database file for '{}' does not exist", name);
}

std::string invalid_db_warning(std::string_view name, std::string_view reason) {
    return fmt::format("database '{}' is not valid ({})", name, reason);
}

std::optional<std::string> db_file_refusal(const alpm::Handle& handle, const util::Sysroot& sysroot,
                                           std::string_view name) {
    std::string path = sync_db_file(handle, name);
    // The signature gets the same test as the database, since libalpm opens both by path.
    if (!util::resolves_alike(sysroot, path) || !util::resolves_alike(sysroot, path + ".sig")) {
        return fmt::format("database file for '{}' is a symbolic link that leads out of {}", name,
                           sysroot.dir);
    }
    struct stat st {};
    // A failed stat falls through to nullopt, which leaves a missing file for the caller to
    // report.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fmt::format("database file for '{}' is not a regular file", name);
    return std::nullopt;
}

std::optional<std::string> libalpm_refusal(const alpm::Handle& handle,
                                           const alpm::SyncDbSetup& db) {
    auto registered = handle.sync_db(db);
    if (!registered) return util::one_line(registered.error());
    // The error text is the handle's last error, so it has to be read before another libalpm call
    // replaces it.
    if (alpm_db_get_valid(*registered) != 0) return std::string(alpm::last_error(handle));
    return std::nullopt;
}

util::Status check_db_usable(const alpm::Handle& handle, const util::Sysroot& sysroot,
                             alpm_db_t* db) {
    std::string_view name = alpm_db_get_name(db);
    // This comes before alpm_db_get_valid, which may open the file to check it.
    if (auto refusal = db_file_refusal(handle, sysroot, name)) return util::failure(*refusal);
    struct stat st {};
    // Other stat errors, such as a denied permission, are not called missing; they go on to
    // libalpm's verdict.
    if (::stat(sync_db_file(handle, name).c_str(), &st) != 0 && errno == ENOENT)
        return util::failure(missing_db_warning(name));
    if (alpm_db_get_valid(db) != 0)
        return util::failure(invalid_db_warning(name, alpm::last_error(handle)));
    return {};
}

}  // namespace tessera::db

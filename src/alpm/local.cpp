/*
 * Forwards simple queries to the handle: two paths from its setup, and a version found by name in
 * the local database.
 */
#include "alpm/local.hpp"

namespace tessera::alpm {

std::string local_db_dir(const Handle& handle) { return handle.setup().local_db_path(); }

std::string root_dir(const Handle& handle) { return handle.setup().root; }

const char* installed_version(const Handle& handle, const std::string& name) {
    alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), name.c_str());
    return pkg == nullptr ? nullptr : alpm_pkg_get_version(pkg);
}

}  // namespace tessera::alpm

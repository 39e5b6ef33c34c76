#pragma once

#include <string>

#include "alpm/handle.hpp"

namespace tessera::alpm {

// The directory of the handle's local database (DBPath's "local").
std::string local_db_dir(const Handle& handle);

// The handle's RootDir, ending with '/'.
std::string root_dir(const Handle& handle);

// The installed version of the package `name`, or null when none is
// installed; valid while the handle lives.
const char* installed_version(const Handle& handle, const std::string& name);

}  // namespace tessera::alpm

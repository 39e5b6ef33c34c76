#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "models/files.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// The installed packages that own each of `paths` (absolute, under the
// sysroot), as pacman -Qo finds them: the directory part resolved with its
// links, the last component taken as it is; a directory (or a missing path
// given with a final '/') looked up with a final '/' and every owner
// listed, a file with its first owner in name order. A path outside the
// root, or one no package lists, has no owner and a reason. Fails only when
// the local database cannot be read.
util::Result<std::vector<models::PathOwner>> find_owners(const alpm::Handle& handle,
                                                         const util::Sysroot& sysroot,
                                                         const std::vector<std::string>& paths);

// The files of the installed package `name` in its list's order, with their
// kind on disk now and which are backup files; fails with "Package '{}' is
// not installed" when there is none.
util::Result<models::PackageFilesResponse> package_files(const alpm::Handle& handle,
                                                         const std::string& name);

}  // namespace tessera::db

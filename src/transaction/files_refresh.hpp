#pragma once

#include <string>

#include "models/files.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// pacman -Fy: downloads the repositories' ".files" databases, which never
// change what an upgrade does. Takes the actions' run lock and refuses while
// pacman's db.lck exists, as the actions do; says which databases changed.
// A pacman that fails is an error carrying its last line.
util::Result<models::RefreshFilesResponse> refresh_files(const util::Sysroot& sysroot,
                                                         const std::string& pacman);

}  // namespace tessera::transaction

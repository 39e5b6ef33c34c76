#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/sysroot.hpp"

// The names the completion scripts offer, each list sorted and each name
// once, as the commands that take them read them.
namespace tessera::db {

// The installed packages, by the local database's entry names.
util::Result<std::vector<std::string>> installed_names(const util::Sysroot& sysroot);

// The packages of the usable sync repositories, from the sync index where
// it is current (`use_index`).
util::Result<std::vector<std::string>> sync_names(const util::Sysroot& sysroot, bool use_index);

// The repositories pacman.conf configures, in its order.
util::Result<std::vector<std::string>> repository_names(const util::Sysroot& sysroot);

// The backend's ignore list.
util::Result<std::vector<std::string>> ignored_names(const util::Sysroot& sysroot);

}  // namespace tessera::db

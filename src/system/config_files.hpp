#pragma once

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "models/config_files.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// Every backup file of an installed package (the local database's %BACKUP%
// list) that has a ".pacnew" beside it, and every ".pacnew", ".pacsave" or
// ".pacorig" regular file under /etc of pacman's RootDir, by path. The walk
// of /etc follows no link and enters no other mount; a directory it cannot
// read is named in `warnings`. Nothing is changed.
models::ConfigFilesResponse find_config_files(const util::Sysroot& sysroot,
                                              const alpm::PacmanConf& conf,
                                              const alpm::Handle& handle);

}  // namespace tessera::system

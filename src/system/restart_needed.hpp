#pragma once

#include <string>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "models/restart_needed.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// Hints of what an upgrade left running on old files: whether the running
// kernel's modules directory (of `release`) still exists under RootDir's
// /usr/lib/modules, the installed kernel packages (owners of
// /usr/lib/modules/*/vmlinuz), and every process of the running system's
// process list `proc_dir` that maps a deleted or replaced file under /usr,
// grouped by systemd unit. Processes it may not inspect are counted.
util::Result<models::RestartNeededResponse> find_restart_needed(const util::Sysroot& sysroot,
                                                                const alpm::PacmanConf& conf,
                                                                const alpm::Handle& handle,
                                                                const std::string& release,
                                                                const std::string& proc_dir);

}  // namespace tessera::system

#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Refreshes private copies of the sync databases in config::CHECK_DB, as
// checkupdates does (its own sync/ and a link named "local" to the system's
// local database, the one link the backend makes itself, checked on every
// run), and returns a handle on them with `ignored` added to IgnorePkg. The
// system's databases are never written. The caller holds the run lock: the
// copy is shared by the scheduled runs and the actions.
util::Result<alpm::Handle> refresh_private_copy(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf,
                                                const std::vector<std::string>& ignored);

}  // namespace tessera::transaction

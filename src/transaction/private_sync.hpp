#pragma once

#include <optional>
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
// When the refresh fails, the causes hold libalpm's reason and each failed
// download as libalpm logged it (the file, the server, libcurl's message),
// then each repository's servers.
util::Result<alpm::Handle> refresh_private_copy(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf,
                                                const std::vector<std::string>& ignored);

// A handle on the private copies as the last refresh left them, with
// `ignored` added to IgnorePkg; nothing is written or downloaded. Fails,
// saying why, when there is no copy yet or when it lacks the database of a
// repository pacman.conf names now (it was refreshed from other ones).
util::Result<alpm::Handle> open_private_copy(const util::Sysroot& sysroot,
                                             const alpm::PacmanConf& conf,
                                             const std::vector<std::string>& ignored);

// A handle on whatever the private copy's directory holds, checking
// nothing; absent when there is no such directory yet.
util::Result<std::optional<alpm::Handle>> open_private_dir(const util::Sysroot& sysroot,
                                                           const alpm::PacmanConf& conf);

}  // namespace tessera::transaction

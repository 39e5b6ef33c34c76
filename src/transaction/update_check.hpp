#pragma once

#include "db/sync_repos.hpp"
#include "models/package.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Which sync databases check-updates answers from: the system's as they are
// (pacman -Qu); the private copy refreshed now, under the run lock; or the
// private copy as the last refresh left it, the system's (with a warning
// saying why) when there is none or it lacks a repository pacman.conf names.
enum class UpdateSource { System, Refresh, Refreshed };

// The pending upgrades on those databases, with `source` and `refreshed_at`
// saying which and how fresh, and `ignored` by IgnorePkg, IgnoreGroup and
// the backend's ignore list. `index` is how the system's databases are
// indexed; the private copy's index lies beside it.
util::Result<models::UpdatesResponse> check_updates(const util::Sysroot& sysroot,
                                                    db::IndexOptions index, UpdateSource source);

}  // namespace tessera::transaction

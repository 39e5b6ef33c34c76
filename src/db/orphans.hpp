#pragma once

#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"

namespace tessera::db {

// The installed packages that were installed as dependencies and that no
// installed package requires (pacman -Qdtq), with their repositories; the
// sync databases are read only as far as the orphans' names need.
util::Result<models::OrphanResponse> list_orphans(SyncRepos& repos, const LocalPackages& local);

}  // namespace tessera::db

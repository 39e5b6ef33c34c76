#pragma once

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"

namespace tessera::db {

// The installed packages that were installed as dependencies and that no
// installed package requires (pacman -Qdtq), with their repositories; the
// sync databases are read only as far as the orphans' names need.
models::OrphanResponse list_orphans(const alpm::Handle& handle, SyncRepos& repos);

}  // namespace tessera::db

#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/cache.hpp"

namespace tessera::db {

// What `versions` says of `name` besides its archives: the installed
// version (from the local database's entry names) and what the first sync
// repository holding the name offers.
models::VersionsResponse installed_and_offered(const alpm::Handle& handle, SyncRepos& repos,
                                               const std::string& name);

// Puts the cached `versions` into `response`, newest first by libalpm's
// order (equal versions in the order given), each compared with the
// installed version.
void add_cached_versions(models::VersionsResponse& response,
                         std::vector<models::ArchiveVersion> versions);

}  // namespace tessera::db

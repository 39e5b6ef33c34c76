#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/cache.hpp"

namespace tessera::db {

// The versions of `name` the system can go to without a network: its
// cached `versions` newest first by libalpm's order (equal versions in the
// order given), each compared with the installed version, and what the
// first sync repository holding the name offers.
models::VersionsResponse archive_versions(const alpm::Handle& handle, SyncRepos& repos,
                                          const std::string& name,
                                          std::vector<models::ArchiveVersion> versions);

}  // namespace tessera::db

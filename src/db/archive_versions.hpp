#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/cache.hpp"

namespace tessera::db {

// The installed version of `name`, from the entry names of the local
// database in `local_dir` (no description is read): it touches only files.
std::optional<std::string> installed_version(const std::string& local_dir, const std::string& name);

// The version the first sync repository holding `name` offers, and that
// repository, into `response`.
void add_offered(models::VersionsResponse& response, SyncRepos& repos, const std::string& name);

// Puts the cached `versions` into `response`, newest first by libalpm's
// order (equal versions in the order given), each compared with the
// installed version.
void add_cached_versions(models::VersionsResponse& response,
                         std::vector<models::ArchiveVersion> versions);

}  // namespace tessera::db

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"

namespace tessera::db {

// Installed package name to the name of the first sync database, in
// registration order, that holds a package of exactly that name. A package
// no sync database holds (a foreign package) has no entry.
using RepoMap = std::unordered_map<std::string, std::string>;

// The map for these names; reads the sync databases only until every name
// is found, unless `warnings` is given: it then receives one text per sync
// database that holds nothing because it is missing, refused or unreadable.
RepoMap map_repos(SyncRepos& repos, const std::vector<std::string_view>& names,
                  std::vector<std::string>* warnings = nullptr);

// The repository map_repos would give `name`, or nothing.
std::optional<std::string> find_package_repo(SyncRepos& repos, std::string_view name);

// Each unusable database's warning, in registration order (reads them all).
std::vector<std::string> repo_warnings(SyncRepos& repos);

}  // namespace tessera::db

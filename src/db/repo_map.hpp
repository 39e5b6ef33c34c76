#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alpm/handle.hpp"

namespace tessera::db {

// Installed package name to the name of the first sync database, in
// registration order, that holds a package of exactly that name. A package
// no sync database holds (a foreign package) has no entry.
using RepoMap = std::unordered_map<std::string, std::string>;

// The map for every installed package. When `warnings` is given, it receives
// one text per sync database that holds nothing because it is missing,
// refused or unreadable.
std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle,
                                            std::vector<std::string>* warnings = nullptr);

// The map for just these names, which must outlive the call; reads the sync
// databases only until every name is found.
RepoMap map_repos(const alpm::Handle& handle, const std::vector<std::string_view>& names,
                  std::vector<std::string>* warnings = nullptr);

// A package's first sync database, as in RepoMap, and its version there.
struct RepoVersion {
    std::string repo;
    std::string version;
};
using RepoVersionMap = std::unordered_map<std::string, RepoVersion>;

// As map_repos, with each package's version in that database, read from the
// same entry names: libalpm takes a sync package's version from them too, so
// this is the version alpm_db_get_pkg would give.
RepoVersionMap map_repo_versions(const alpm::Handle& handle,
                                 const std::vector<std::string_view>& names,
                                 std::vector<std::string>* warnings = nullptr);

// The repository get_repo_map would give `name`, or nothing.
std::optional<std::string> find_package_repo(const alpm::Handle& handle, std::string_view name);

}  // namespace tessera::db

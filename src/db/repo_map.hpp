#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "alpm/handle.hpp"

namespace tessera::db {

// Installed package name to the name of the first sync database, in
// registration order, that holds a package of exactly that name. A package
// no sync database holds (a foreign package) has no entry.
using RepoMap = std::unordered_map<std::string, std::string>;

std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle);

// The repository get_repo_map would give `name`, or nothing.
std::optional<std::string> find_package_repo(const alpm::Handle& handle, std::string_view name);

}  // namespace tessera::db

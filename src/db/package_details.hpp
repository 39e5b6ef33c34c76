#pragma once

#include <optional>
#include <string>

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"
#include "util/error.hpp"

namespace tessera::db {

// The installed package of exactly this name, as pacman -Qi shows it, with
// the sync database that holds it; fails with "Package '{name}' is not
// installed".
util::Result<models::PackageDetails> local_package_details(Repositories& read,
                                                           const LocalPackages& local,
                                                           const std::string& name);

// The package of exactly this name in the sync database named `repo_name`,
// or in the first one that holds it; fails with "Package '{name}' was not
// found in the sync repositories".
util::Result<models::SyncPackageDetails> sync_package_details(
    const alpm::Handle& handle, Repositories& read, const std::string& name,
    const std::optional<std::string>& repo_name);

}  // namespace tessera::db

#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::handlers::query {

// Prints one PackageDetails line for the installed package of exactly this
// name; fails with "Package '{name}' is not installed".
util::Status local_package_info(const util::Sysroot& sysroot, const std::string& name);

// Prints one SyncPackageDetails line for the package of exactly this name in
// the sync database named `repo` (exact name), or in the first one that holds
// it; fails with "Package '{name}' was not found in the sync repositories".
util::Status sync_package_info(const util::Sysroot& sysroot, const std::string& name,
                               const std::optional<std::string>& repo);

}  // namespace tessera::handlers::query

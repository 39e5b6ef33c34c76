#pragma once

#include <optional>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

struct LocalInfoParams {
    std::string name;
};

// Prints one PackageDetails line for the installed package of exactly this
// name; fails with "Package '{name}' is not installed".
util::Status local_package_info(const Context& context, const LocalInfoParams& params);

struct SyncInfoParams {
    std::string name;
    std::optional<std::string> repo;  // a sync database's exact name
};

// Prints one SyncPackageDetails line for the package of exactly this name in
// the sync database named `repo`, or in the first one that holds it; fails
// with "Package '{name}' was not found in the sync repositories".
util::Status sync_package_info(const Context& context, const SyncInfoParams& params);

}  // namespace tessera::handlers::query

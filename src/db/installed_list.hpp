#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"
#include "util/error.hpp"

namespace tessera::db {

struct InstalledQuery {
    size_t offset = 0;
    size_t limit = 50;
    std::optional<std::string> search;  // case-insensitive, name or description
    std::optional<std::string> filter;  // "explicit" or "dependency"; other words filter nothing
    std::optional<std::string> repo_filter;  // a sync database name, or "user" for foreign packages
    std::optional<std::string> sort_by;      // "name", "size" or "reason"
    std::optional<std::string> sort_dir;     // "desc" sorts descending
};

// A page of the installed packages that pass the filters, with counts and
// repository names. An unknown repository filter is refused with the valid
// names.
util::Result<models::PackageListResponse> list_installed(SyncRepos& repos,
                                                         const LocalPackages& local,
                                                         const InstalledQuery& params);

}  // namespace tessera::db

#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

struct ListInstalledParams {
    size_t offset = 0;
    size_t limit = 50;
    std::optional<std::string> search;  // case-insensitive, name or description
    std::optional<std::string> filter;  // "explicit" or "dependency"; other words filter nothing
    std::optional<std::string> repo_filter;  // a sync database name, or "user" for foreign packages
    std::optional<std::string> sort_by;      // "name", "size" or "reason"
    std::optional<std::string> sort_dir;     // "desc" sorts descending
};

// Prints one PackageListResponse line: a page of the installed packages that
// pass the filters, with counts and repository names.
util::Status list_installed(const Context& context, const ListInstalledParams& params);

}  // namespace tessera::handlers::query

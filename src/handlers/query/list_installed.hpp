#pragma once

#include "db/installed_list.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

using ListInstalledParams = db::InstalledQuery;

// Prints one PackageListResponse line: a page of the installed packages that
// pass the filters, with counts and repository names.
util::Status list_installed(const Context& context, const ListInstalledParams& params);

}  // namespace tessera::handlers::query

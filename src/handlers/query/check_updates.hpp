#pragma once

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "handlers/context.hpp"
#include "models/package.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

// Prints one UpdatesResponse line: each installed package for which the
// first sync database that holds its name offers a newer version, in the
// local database's order. Reads the databases as they are; refreshes nothing.
// Repositories that hold nothing because they are missing, refused or
// unreadable are named in `warnings`.
util::Status check_updates(const Context& context, const NoParams& params);

// The pending upgrades and warnings check_updates reports, on any handle and
// its sync databases.
models::UpdatesResponse pending_updates(const alpm::Handle& handle, db::SyncRepos& repos);

}  // namespace tessera::handlers::query

#pragma once

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"

namespace tessera::db {

// Each installed package for which the first sync database that holds its
// name offers a newer version, in the local database's order, on any handle
// and its sync databases. Repositories that hold nothing because they are
// missing, refused or unreadable are named in `warnings`; `ignored` as the
// handle's IgnorePkg and IgnoreGroup hold an update back; `refreshed_at` as
// `read` has it.
util::Result<models::UpdatesResponse> pending_updates(const alpm::Handle& handle,
                                                      Repositories& read);

}  // namespace tessera::db

#pragma once

#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "models/database.hpp"

namespace tessera::db {

// Each database of `read` as a record, in registration order.
std::vector<models::DatabaseInfo> database_states(const alpm::Handle& handle, Repositories& read);

}  // namespace tessera::db

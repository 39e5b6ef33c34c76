#pragma once

#include "db/sync_repos.hpp"
#include "models/database.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Each sync database pacman.conf names, as pacman's own and as the private
// copy hold it. Reads them as every read command does (`index` for the
// system's; the private copy's index lies beside it), so an index out of
// date is rebuilt where it may be written.
util::Result<models::DatabasesResponse> report_databases(const util::Sysroot& sysroot,
                                                         db::IndexOptions index);

}  // namespace tessera::transaction

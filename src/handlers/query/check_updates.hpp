#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

// Prints one UpdatesResponse line: each installed package for which the
// first sync database that holds its name offers a newer version, in the
// local database's order. Reads the databases as they are; refreshes nothing.
// Repositories that hold nothing because they are missing, refused or
// unreadable are named in `warnings`.
util::Status check_updates(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::query

#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

struct CheckUpdatesParams {
    // Refresh the scheduled runs' private copy first and answer from it.
    bool refresh = false;
    // Answer from the private copy as the last refresh left it.
    bool refreshed = false;
};

// Prints one UpdatesResponse line: each installed package for which the
// first sync database that holds its name offers a newer version, in the
// local database's order. Without an option it reads the system's databases
// as they are (as pacman -Qu) and refreshes nothing. Repositories that hold
// nothing because they are missing, refused or unreadable are named in
// `warnings`; so is the reason --refreshed fell back to the system's
// databases. --refresh takes the scheduled runs' lock.
util::Status check_updates(const Context& context, const CheckUpdatesParams& params);

}  // namespace tessera::handlers::query

#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

// Prints one OrphanResponse line: the packages installed as dependencies that
// no installed package requires or optionally requires (what pacman -Qdtq
// lists), in the local database's order, and the sum of their sizes.
util::Status list_orphans(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::query

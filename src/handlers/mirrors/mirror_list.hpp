#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

// Prints one MirrorListResponse line for the mirror list.
util::Status list_mirrors(const Context& context, const NoParams& params);

// Makes the entries on standard input (a JSON array of MirrorEntry objects)
// the new mirror list: the old one is copied to a backup first and replaced
// whole; then the backups are pruned to the 3 newest. Prints a
// SaveMirrorsResponse.
util::Status save_mirrors(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::mirrors

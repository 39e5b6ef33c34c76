#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

// Prints one DatabasesResponse line: each sync database pacman.conf names,
// as pacman's own and as the scheduled runs' private copy hold it (its file,
// time, size, package count, signature, whether libalpm reads it and whether
// its index was current). Reads the databases as every read command does, so
// an index out of date is rebuilt where it may be written.
util::Status databases(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::query

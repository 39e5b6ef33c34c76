#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::maintenance {

// Prints one ConfigFilesResponse line: every backup file of an installed
// package (the local database's %BACKUP% list) that has a ".pacnew" beside
// it, and every ".pacnew", ".pacsave" or ".pacorig" regular file under /etc
// of pacman's RootDir, by path. The walk of /etc follows no link and enters
// no other mount; a directory it cannot read is named in `warnings`.
// Nothing is changed.
util::Status config_files(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::maintenance

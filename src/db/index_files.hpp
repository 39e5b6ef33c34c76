#pragma once

#include <optional>
#include <string>

#include "db/sync_index.hpp"

namespace tessera::db {

// The index `name` in the open cache directory (util/cache_files.hpp) when
// it is a regular file, trusted as the directory is, and passes its checks;
// nothing otherwise.
std::optional<SyncIndex> read_trusted_index(int dir_fd, const std::string& name);

}  // namespace tessera::db

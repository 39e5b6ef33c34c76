#pragma once

#include <optional>
#include <string>

#include "db/sync_index.hpp"

namespace tessera::db {

// The index `name` in the open cache directory (util/cache_files.hpp) when
// it is a regular file, trusted as the directory is, passes its checks and,
// with `key` given, was made with that key (looked at before the rest is
// read); nothing otherwise.
std::optional<SyncIndex> read_trusted_index(int dir_fd, const std::string& name,
                                            const std::optional<IndexKey>& key = std::nullopt);

}  // namespace tessera::db

#pragma once

#include "handlers/context.hpp"
#include "system/package_cache.hpp"
#include "util/error.hpp"

namespace tessera::handlers::cache {

// Prints one CacheResponse line: the package archives of every CacheDir,
// grouped by package name and architecture, newest version first (libalpm's
// version order), with sizes and the installed version marked. Reads the
// local database only.
util::Status list_cache(const Context& context, const NoParams& params);

using CleanCacheParams = system::CachePruning;

// Removes old package archives as paccache -rk N does (with their ".sig"),
// only regular files directly inside a cache directory, by name relative to
// the open directory, never through a link. Refuses while pacman's db.lck
// exists, unless it is a dry run. Prints one CleanCacheResponse line.
util::Status clean_cache(const Context& context, const CleanCacheParams& params);

}  // namespace tessera::handlers::cache

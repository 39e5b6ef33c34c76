#pragma once

#include <cstddef>

#include "alpm/pacman_conf.hpp"
#include "models/cache.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// The package archives of every CacheDir, grouped by package name and
// architecture, newest version first (libalpm's version order), with sizes
// and the installed version marked. Reads the local database only. With
// `use_listings`, each directory comes from its derived listing while it is
// unchanged (system/cache_listing.hpp).
util::Result<models::CacheResponse> list_cache(const util::Sysroot& sysroot,
                                               const alpm::PacmanConf& conf, bool use_listings);

// How many versions clean_cache keeps unless told.
inline constexpr size_t VERSIONS_KEPT = 3;

struct CachePruning {
    size_t keep = VERSIONS_KEPT;  // newest versions kept per package and architecture
    bool uninstalled = false;     // instead: every version of packages not installed
    bool dry_run = false;         // report only
};

// Removes old package archives as paccache -rk N does (with their ".sig"),
// only regular files directly inside a cache directory, by name relative to
// the open directory, never through a link, each checked again just
// before; the directories read as list_cache reads them.
util::Result<models::CleanCacheResponse> clean_cache(const util::Sysroot& sysroot,
                                                     const alpm::PacmanConf& conf,
                                                     const CachePruning& params, bool use_listings);

}  // namespace tessera::system

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "db/sync_repos.hpp"
#include "models/cache.hpp"
#include "system/cache_dirs.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// A package archive of a cache directory, named by the package-file-name
// rule that list-cache uses.
struct CachedArchive {
    std::string name;
    std::string version;
    std::string arch;
    std::string path;         // on this machine: the sysroot's directory, then the file
    std::string system_path;  // as pacman under the sysroot sees it (path when the sysroot is /)
    int64_t size = 0;
    bool has_signature = false;  // PATH.sig is there
};

// The archives of the packages named in `names` in every CacheDir of
// pacman.conf (resolved inside the sysroot), in the directories' order;
// only regular files, never through a link. With `use_listings`, a
// directory's saved listing (list-cache's) stands for it while it is
// unchanged. Else only the names that can be of those packages are looked
// at closer, so that a cache of thousands costs one directory read. A
// directory that cannot be read holds none.
std::vector<CachedArchive> find_cached_archives(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf, const NameSet& names,
                                                bool use_listings);

// Among `archives`, the first of NAME at VERSION that pacman.conf's
// Architecture (or "any") allows, else the first of any architecture (which
// libalpm then refuses, with its reason); nullptr when none.
const CachedArchive* pick_archive(const std::vector<CachedArchive>& archives,
                                  const alpm::PacmanConf& conf, const std::string& name,
                                  const std::string& version);

// The answer of `versions NAME`: the cache directories and the local
// database's entry names are read in a second thread (it touches only
// files) while this one reads the sync databases of `handle`.
models::VersionsResponse package_versions(const util::Sysroot& sysroot,
                                          const alpm::PacmanConf& conf, const alpm::Handle& handle,
                                          db::SyncRepos& repos, const std::string& name,
                                          bool use_listings);

}  // namespace tessera::system

#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// What one package cache directory holds by the package-file-name rule:
// its package archives (regular files of the archive name form, never
// through a link) with their sizes and whether a ".sig" lies beside them,
// and the other entries counted.
struct DirListing {
    struct Archive {
        std::string file;
        int64_t size = 0;
        bool has_signature = false;

        bool operator==(const Archive&) const = default;
    };
    uint64_t signatures = 0;
    uint64_t partials = 0;
    uint64_t others = 0;
    std::vector<Archive> archives;  // in the directory's order

    bool operator==(const DirListing&) const = default;
};

// One CacheDir of pacman.conf, resolved inside the sysroot: neither ".."
// nor a link leads out of it.
struct CacheDirectory {
    std::string listed;  // as pacman.conf names it
    std::string path;    // on this machine, without a trailing '/'
    util::Fd fd;         // the open directory; empty when it cannot be opened
};

// Every CacheDir of pacman.conf, in its order.
std::vector<CacheDirectory> open_cache_dirs(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf);

using NameSet = std::set<std::string, std::less<>>;

// Whether a file of this name can be an archive (or its ".sig") of one of
// `names`: it begins with the name and a '-'.
bool can_be_of(std::string_view file, const NameSet& names);

// Reads the open cache directory `dir_fd` (a stat of each archive, none of
// the other entries). With `only`, the entries that cannot be of those
// packages are passed over before anything else, uncounted: a cache of
// thousands then costs one directory read.
DirListing scan_cache_dir(int dir_fd, const NameSet* only = nullptr);

}  // namespace tessera::system

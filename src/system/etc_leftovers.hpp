#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/sysroot.hpp"

// What pacman leaves beside the configuration files under /etc, found on
// disk: nothing here reads pacman's databases.
namespace tessera::system {

// What pacman leaves beside a configuration file: ".pacnew" (the package's
// new version of an edited file), ".pacsave" (an edited file of a removed
// package; older ones are numbered ".pacsave.1", ".pacsave.2", ...) and
// ".pacorig" (written by older pacman).
struct Leftover {
    std::string_view kind;
    size_t suffix_size;  // of the name, with its "."
};

// The kind of leftover a file of this name is, if any.
std::optional<Leftover> leftover_of(std::string_view name);

// Paths relative to pacman's RootDir, as the local database writes them:
// "etc/pacman.conf".
struct Tree {
    const util::Sysroot& sysroot;
    std::string root_dir;  // RootDir as pacman.conf gives it, ending in "/"
    std::string shown;     // RootDir on this machine, ending in "/"

    std::string in_root(std::string_view relative) const {
        return root_dir + std::string(relative);
    }
    std::string show(std::string_view relative) const { return shown + std::string(relative); }
};

// What is at `relative`, without following a final link; nullopt when
// nothing is, or it cannot be reached.
std::optional<struct stat> stat_at(const Tree& tree, std::string_view relative);

// Whether the two regular files differ in content (size first); nullopt when
// either cannot be read.
std::optional<bool> differs(const Tree& tree, std::string_view a, std::string_view b);

struct EtcLeftovers {
    std::map<std::string, Leftover> found;  // by relative path
    std::vector<std::string> warnings;      // directories not searched, and why
};

// Every .pacnew, .pacsave and .pacorig regular file under RootDir's /etc.
// The walk follows no link and enters no other mount.
EtcLeftovers walk_etc(const Tree& tree);

}  // namespace tessera::system

#pragma once

#include <string>
#include <string_view>

namespace tessera::util {

// The directory that stands for "/" in every absolute path the backend reads
// or writes, as pacman's --sysroot does.
struct Sysroot {
    std::string dir = "/";
};

// The path as used on this machine: `path` taken under the sysroot. A path
// that is not absolute is taken as if it were (the sysroot is its "/").
std::string under(const Sysroot& sysroot, std::string_view path);

// A path of this machine as a program that sees the sysroot as "/" names
// it: the sysroot taken off the front; a path outside it as it is.
std::string seen_inside(const Sysroot& sysroot, std::string_view machine_path);

}  // namespace tessera::util

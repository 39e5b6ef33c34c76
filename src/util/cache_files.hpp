#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.hpp"
#include "util/sysroot.hpp"

// The backend's derived files (indexes, checkpoints, listings) under the
// sysroot: believed only when neither they nor their directory
// could have been written by anyone but root or the user running the
// command, so that no one else may change what root's commands answer.
namespace tessera::util {

// The directory `own` below `base` ("tessera/sync" below "/var/cache")
// under the sysroot, made when missing; an empty Fd when it cannot be made or is not trusted (owned
// by root or the user, writable by no one else), so that nothing in it is believed or written.
Fd open_cache_directory(const Sysroot& sysroot, std::string_view base, std::string_view own);

// The file `name` in that directory, open for reading, when it is a regular
// file trusted as the directory is (a link is not followed).
std::optional<Fd> open_trusted_file(int dir_fd, const std::string& name);

// Its content, at most `limit` bytes; nothing when it is not trusted or
// cannot be read.
std::optional<std::string> read_trusted_file(int dir_fd, const std::string& name, size_t limit);

// Replaces the file `name` there with `bytes`; false when it could not. Not
// forced to disk: such a file torn by a crash fails its check and is built
// again.
bool write_cache_file(int dir_fd, const std::string& name, std::string_view bytes);

}  // namespace tessera::util

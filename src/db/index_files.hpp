#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sync_index.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// The backend's directory of indexes `own` below "/var/cache" under the
// sysroot ("tessera/sync"), made when missing; an empty Fd when it cannot be
// made or is not trusted (owned by root or the user, writable by no one
// else), so that no index in it is believed or written.
util::Fd open_index_directory(const util::Sysroot& sysroot, std::string_view own);

// The content of the file `name` in that directory, at most `limit` bytes,
// when it is a regular file trusted as the directory is; nothing otherwise.
std::optional<std::string> read_trusted_file(int dir_fd, const std::string& name, size_t limit);

// The index `name` in that directory when it is a regular file, trusted as
// the directory is, and passes its checks; nothing otherwise.
std::optional<SyncIndex> read_trusted_index(int dir_fd, const std::string& name);

// Replaces the index `name` there with `bytes`; false when it could not.
// Not forced to disk: an index torn by a crash fails its check and is built
// again.
bool write_index(int dir_fd, const std::string& name, std::string_view bytes);

}  // namespace tessera::db

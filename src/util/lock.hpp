#pragma once

#include <chrono>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace tessera::util {

enum class LockKind { Shared, Exclusive };

// Takes an advisory whole-file lock (flock) on `fd`, waiting up to `wait`
// for another holder to let go. The error is the failing call's errno
// (errno_error; EWOULDBLOCK when the wait ran out). The lock lasts until fd
// is closed.
Status lock_file(int fd, LockKind kind, std::chrono::milliseconds wait);

// Opens (and makes, when missing) the lock file `name` in the open directory
// `dir_fd`, never through a link. The error is open's errno (errno_error).
Result<Fd> open_lock_file(int dir_fd, const char* name);

// How long the configuration's locks wait for another process.
inline constexpr std::chrono::milliseconds LOCK_WAIT{10'000};

}  // namespace tessera::util

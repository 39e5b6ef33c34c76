#pragma once

#include <chrono>

#include "util/error.hpp"

namespace tessera::util {

enum class LockKind { Shared, Exclusive };

// Takes an advisory whole-file lock (flock) on `fd`, waiting up to `wait`
// for another holder to let go. The error is the failing call's errno
// (errno_error; EWOULDBLOCK when the wait ran out). The lock lasts until fd
// is closed.
Status lock_file(int fd, LockKind kind, std::chrono::milliseconds wait);

// How long the configuration's locks wait for another process.
inline constexpr std::chrono::milliseconds LOCK_WAIT{10'000};

}  // namespace tessera::util

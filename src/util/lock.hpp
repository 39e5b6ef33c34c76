#pragma once

#include <chrono>

namespace tessera::util {

enum class LockKind { Shared, Exclusive };

// Takes an advisory whole-file lock (flock) on `fd`, waiting up to `wait`
// for another holder to let go. Returns 0, or the errno of the failure
// (EWOULDBLOCK when the wait ran out). The lock lasts until fd is closed.
int lock_file(int fd, LockKind kind, std::chrono::milliseconds wait);

// How long the configuration's locks wait for another process.
inline constexpr std::chrono::milliseconds kLockWait{10'000};

}  // namespace tessera::util

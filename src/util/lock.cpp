/*
 * Opens lock files relative to a directory and takes flock locks by polling, so that the wait has
 * a limit.
 */
#include "util/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace tessera::util {

Result<Fd> open_lock_file(int dir_fd, const char* name) {
    Fd fd(::openat(dir_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(errno_error(errno));
    return fd;
}

Status lock_file(int fd, LockKind kind, std::chrono::milliseconds wait) {
    // LOCK_NB makes flock return at once; a blocking call could outlast the deadline.
    int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, operation) == 0) return {};
        if (errno == EINTR) continue;
        // The deadline is tested after an attempt, so a zero wait still tries once.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(errno_error(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tessera::util

#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.hpp"
#include "util/in_root.hpp"

namespace tessera::util {

Result<size_t> read_full(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

Result<std::string> read_fd(int fd, const std::string& failure_message, size_t limit) {
    std::string content;
    char buffer[65536];
    for (;;) {
        auto n = read_full(fd, buffer, sizeof buffer);
        if (!n) return std::unexpected(make_error(failure_message, std::move(n.error())));
        if (*n == 0) break;
        if (content.size() + *n > limit) {
            Error cause{"larger than the limit of " + std::to_string(limit) + " bytes", {}, EFBIG};
            return std::unexpected(make_error(failure_message, std::move(cause)));
        }
        content.append(buffer, *n);
        if (*n < sizeof buffer) break;
    }
    return content;
}

Result<std::string> read_file(const std::string& path, const std::string& failure_message,
                              size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(failure_message, errno));
    return read_fd(fd.get(), failure_message, limit);
}

Result<std::string> read_file_in_root(const Sysroot& sysroot, std::string_view path,
                                      const std::string& failure_message, size_t limit) {
    auto fd = open_in_root(sysroot, path, O_RDONLY);
    if (!fd) return std::unexpected(make_error(failure_message, std::move(fd.error())));
    return read_fd(fd->get(), failure_message, limit);
}

Result<Fd> open_regular_at(int dir_fd, const char* name) {
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"not a regular file", {}, EINVAL});
    return fd;
}

Result<std::string> read_standard_input(size_t limit) {
    return read_fd(STDIN_FILENO, "Failed to read standard input", limit);
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace tessera::util

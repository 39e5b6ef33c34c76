#include "util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/fd.hpp"

namespace tessera::util {

Result<std::string> read_file(const std::string& path, const std::string& failure_message) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(failure_message, errno));
    return read_fd(fd.get(), failure_message);
}

Result<std::string> read_fd(int fd, const std::string& failure_message) {
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(failure_message, errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

Status ensure_directory(const std::string& dir, const std::string& failure_message) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        return std::unexpected(
            make_error(failure_message, ec ? ec.message() : std::string("Not a directory")));
    }
    return {};
}

Result<std::string> read_standard_input(size_t limit) {
    TRY_ASSIGN(std::string content, read_fd(STDIN_FILENO, "Failed to read standard input"));
    if (content.size() > limit) {
        return std::unexpected(make_error("Failed to read standard input",
                                          "more than " + std::to_string(limit) + " bytes"));
    }
    return content;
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

/*
 * Moves whole contents between descriptors and strings. The readers for a path, a path under the
 * sysroot and standard input differ only in how they get a descriptor; each hands it to read_fd,
 * which applies the limit and puts the caller's message on errors. read_fd in turn relies on
 * read_full, whose short count is its sign that the end was met.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/fd.hpp"
#include "util/in_root.hpp"

namespace tessera::util {

// Repeats read until `size` bytes are there, since a pipe or terminal may give fewer per call. On
// an error the bytes already taken from `fd` are not reported.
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
    // Read straight into the text: a regular file's size gives its room at
    // once (one byte more, to meet the end in the same read), anything else
    // grows as it comes. Fresh memory and copies cost more than the reading.
    constexpr size_t CHUNK = 65536;
    // The inner min keeps the + 1 from wrapping to 0 when `limit` is SIZE_MAX. With a limit of 10
    // this is 11: an eleventh byte proves the text too long.
    size_t most = std::min(limit, SIZE_MAX - 1) + 1;  // enough to see a text too long
    struct stat st {};
    size_t room = std::min(CHUNK, most);
    // The size is only a hint: if fstat fails or reports 0, as for /proc files, reading starts
    // with one chunk.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        auto size = static_cast<uint64_t>(st.st_size);
        // A file of 100 bytes gets room for 101, so the first read_full returns 100, one short,
        // and the loop ends without growing.
        room = size >= most ? most : static_cast<size_t>(size) + 1;
    }
    std::string content(room, '\0');
    size_t used = 0;
    for (;;) {
        // Doubles up to `most`: with a limit of 100000, 65536 grows to 100001. A buffer of `most`
        // bytes that is full has already failed the limit check below, so there is always room to
        // ask for.
        if (used == content.size()) content.resize(std::min(content.size() * 2, most));
        size_t wanted = content.size() - used;
        auto n = read_full(fd, content.data() + used, wanted);
        if (!n) return std::unexpected(make_error(failure_message, std::move(n.error())));
        used += *n;
        if (used > limit) {
            Error cause{"larger than the limit of " + std::to_string(limit) + " bytes", {}, EFBIG};
            return std::unexpected(make_error(failure_message, std::move(cause)));
        }
        if (*n < wanted) break;  // the end
    }
    content.resize(used);
    // A short text (a /proc file) does not keep its first chunk's room.
    if (content.capacity() > 2 * used + CHUNK / 4) content.shrink_to_fit();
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
    // Asks about the descriptor, not the name, so the type checked is that of the very file
    // opened, even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"not a regular file", {}, EINVAL});
    return fd;
}

Result<std::string> read_standard_input(size_t limit) {
    return read_fd(STDIN_FILENO, "Failed to read standard input", limit);
}

// Empty data makes no write call. After a failure, part of the data may already be written.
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

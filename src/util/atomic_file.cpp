#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"

namespace tessera::util {

namespace {

constexpr std::string_view TEMP_MARK = ".tmp.";
constexpr size_t TEMP_RANDOM = 6;

std::string random_suffix() {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[TEMP_RANDOM] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness, not secrecy, is what counts: O_EXCL refuses a clash.
        auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
        for (auto& b : bytes) b = static_cast<unsigned char>(seed = seed * 1103515245 + 12345);
    }
    std::string suffix;
    for (auto b : bytes) suffix += ALPHABET[b % (sizeof ALPHABET - 1)];
    return suffix;
}

std::string temporary_name(const std::string& name) {
    return "." + name + std::string(TEMP_MARK) + random_suffix();
}

// Writes the whole blocks of `content` to `fd` with O_DIRECT, through an
// aligned buffer, and the rest as usual; where the file system refuses
// O_DIRECT, whatever is left goes the usual way.
Status write_uncached(int fd, std::string_view content) {
    constexpr size_t ALIGN = 4096;
    constexpr size_t CHUNK = size_t{1} << 20;
    int flags = ::fcntl(fd, F_GETFL);
    if (content.size() >= CHUNK && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        std::unique_ptr<char, decltype(&std::free)> buffer(
            static_cast<char*>(std::aligned_alloc(ALIGN, CHUNK)), &std::free);
        while (buffer && content.size() >= ALIGN) {
            size_t size = std::min(CHUNK, content.size() / ALIGN * ALIGN);
            std::memcpy(buffer.get(), content.data(), size);
            ssize_t n = ::write(fd, buffer.get(), size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL) break;  // alignment or file system: the usual way
            if (n < 0) return std::unexpected(errno_error(errno));
            content.remove_prefix(static_cast<size_t>(n));
            if (static_cast<size_t>(n) % ALIGN != 0) break;
        }
        if (::fcntl(fd, F_SETFL, flags) != 0) return std::unexpected(errno_error(errno));
    }
    return write_all(fd, content);
}

// Writes `content` into the new file `fd` and flushes it to disk.
Status fill(int fd, std::string_view content, const FileOptions& options) {
    if (::fchmod(fd, options.mode) != 0) return std::unexpected(errno_error(errno));
    if (options.owner && options.group && ::fchown(fd, *options.owner, *options.group) != 0)
        return std::unexpected(errno_error(errno));
    TRY(options.uncached ? write_uncached(fd, content) : write_all(fd, content));
    if (options.durable && ::fsync(fd) != 0) return std::unexpected(errno_error(errno));
    return {};
}

// The file is written unnamed (O_TMPFILE), locked, and only then given its
// temporary name: a kill while writing leaves nothing, and no later writer
// takes a live temporary for the debris of a dead one. Nothing on `name`.
Result<std::string> write_unnamed(int dir_fd, const std::string& name, std::string_view content,
                                  const FileOptions& options, Fd& fd) {
    TRY(fill(fd.get(), content, options));
    if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(errno_error(errno));
    std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temporary_name(name);
        if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && ::linkat(fd.get(), "", dir_fd, temp.c_str(), AT_EMPTY_PATH) == 0)) {
            return temp;
        }
        if (errno != EEXIST) return std::unexpected(errno_error(errno));
    }
    return std::unexpected(errno_error(EEXIST));
}

// Where the file system has no O_TMPFILE: created by name, never through a
// link, and locked at once.
Result<std::string> write_named(int dir_fd, const std::string& name, std::string_view content,
                                const FileOptions& options, Fd& fd) {
    std::string temp;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temporary_name(name);
        fd = Fd(::openat(dir_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         options.mode));
        if (!fd && errno != EEXIST) return std::unexpected(errno_error(errno));
    }
    if (!fd) return std::unexpected(errno_error(EEXIST));
    Status written = ::flock(fd.get(), LOCK_EX) == 0 ? fill(fd.get(), content, options)
                                                     : std::unexpected(errno_error(errno));
    if (!written) {
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(std::move(written.error()));
    }
    return temp;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with('.') || name.size() < TEMP_MARK.size() + TEMP_RANDOM + 2) return false;
    return name.substr(name.size() - TEMP_RANDOM - TEMP_MARK.size(), TEMP_MARK.size()) == TEMP_MARK;
}

void remove_stale_temporaries(int dir_fd, std::string_view family) {
    Dir dir(::fdopendir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!is_temporary_name(name) || !name.substr(1).starts_with(family)) continue;
        Fd fd(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        // A live writer holds its temporary's lock from before it had a name.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
    }
}

Status replace_file_at(int dir_fd, const std::string& name, std::string_view content,
                       const FileOptions& options) {
    remove_stale_temporaries(dir_fd, options.stale_family.empty() ? name + std::string(TEMP_MARK)
                                                                  : options.stale_family);
    // A cache's old file goes first: renamed over, ext4 would start writing
    // the new one back at once (auto_da_alloc), and the command wait for it.
    // Gone before the new one is written, its pages are free for it, which
    // costs less than fresh memory. A reader in between finds no cache, as
    // before its first build.
    if (!options.durable) ::unlinkat(dir_fd, name.c_str(), 0);
    // The lock on the temporary lasts until it is renamed.
    Fd fd(::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options.mode));
    TRY_ASSIGN(std::string temp, fd ? write_unnamed(dir_fd, name, content, options, fd)
                                    : write_named(dir_fd, name, content, options, fd));
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(errno_error(err));
    }
    if (options.durable) ::fsync(dir_fd);
    return {};
}

}  // namespace tessera::util

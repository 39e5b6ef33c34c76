/*
 * Opens, reads and replaces cache files, treating whatever fails the ownership and mode check as
 * absent. Reading goes through open_trusted_file and writing through replace_file_at, both
 * relative to a directory descriptor, normally the one from open_cache_directory.
 */
#include "util/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"

namespace tessera::util {

namespace {

bool trusted(const struct stat& st) {
    // 022 is the write bits of group and others: 0644 passes, 0664 leaves 020 and fails.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

}  // namespace

Fd open_cache_directory(const Sysroot& sysroot, std::string_view base, std::string_view own) {
    auto dir = open_own_dir(sysroot, base, own, "index");
    struct stat st {};
    if (!dir || ::fstat(dir->get(), &st) != 0 || !trusted(st)) return Fd();
    return std::move(*dir);
}

std::optional<Fd> open_trusted_file(int dir_fd, const std::string& name) {
    // O_NONBLOCK keeps a FIFO of this name from blocking the open. The checks use fstat on the
    // descriptor, so they concern the very file that is read.
    Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st))
        return std::nullopt;
    return fd;
}

std::optional<std::string> read_trusted_file(int dir_fd, const std::string& name, size_t limit) {
    auto fd = open_trusted_file(dir_fd, name);
    if (!fd) return std::nullopt;
    auto text = read_fd(fd->get(), "", limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool write_cache_file(int dir_fd, const std::string& name, std::string_view bytes) {
    FileOptions cache_file;
    cache_file.durable = false;
    return replace_file_at(dir_fd, name, bytes, cache_file).has_value();
}

}  // namespace tessera::util

#include "db/index_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

namespace {

// An index is believed only when neither it nor its directory could have
// been written by anyone but root or the user running the command: no one
// else may change what root's commands answer.
bool trusted(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

}  // namespace

util::Fd open_index_directory(const util::Sysroot& sysroot, std::string_view own) {
    auto dir = util::open_own_dir(sysroot, "/var/cache", own, "index");
    struct stat st {};
    if (!dir || ::fstat(dir->get(), &st) != 0 || !trusted(st)) return util::Fd();
    return std::move(*dir);
}

namespace {

std::optional<util::Fd> open_trusted(int dir_fd, const std::string& name) {
    util::Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st))
        return std::nullopt;
    return fd;
}

}  // namespace

std::optional<std::string> read_trusted_file(int dir_fd, const std::string& name, size_t limit) {
    auto fd = open_trusted(dir_fd, name);
    if (!fd) return std::nullopt;
    auto text = util::read_fd(fd->get(), "", limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<SyncIndex> read_trusted_index(int dir_fd, const std::string& name) {
    auto fd = open_trusted(dir_fd, name);
    if (!fd) return std::nullopt;
    auto read = SyncIndex::from_file(fd->get());
    if (!read) return std::nullopt;
    return std::move(*read);
}

bool write_index(int dir_fd, const std::string& name, std::string_view bytes) {
    util::FileOptions cache_file;
    cache_file.durable = false;
    return util::replace_file_at(dir_fd, name, bytes, cache_file).has_value();
}

}  // namespace tessera::db

/*
 * Ranks the mirror list backups by age and deletes those past a given number. cleanup_old_backups
 * opens the directory once inside the sysroot, has rank_backups list and sort it through that
 * descriptor, then walks the result by position: the first ones are kept, the rest unlinked by
 * name. An entry that cannot be unlinked is reported with its error and does not stop the others.
 */
#include "system/backups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "system/mirror_list.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::system {

namespace {

std::string directory_of(const util::Sysroot& sysroot) {
    return util::under(sysroot, MIRRORLIST_DIR);
}

// Compares seconds, then nanoseconds, then paths, each descending. The paths share one directory,
// so at equal times "mirrorlist.backup.2" comes before "mirrorlist.backup.1".
bool newer(const BackupCandidate& a, const BackupCandidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.path > b.path;
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::vector<BackupCandidate> rank_backups(int dir_fd, const std::string& dir) {
    std::vector<BackupCandidate> ranked;
    // A new open of "." gives the stream a descriptor of its own, so `dir_fd` stays usable for the
    // fstatat calls here and the caller's unlinkat calls.
    util::Dir d(::fdopendir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!d) return ranked;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(d.get());
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (!name.starts_with(BACKUP_PREFIX) || !util::is_valid_utf8(name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ranked.push_back(BackupCandidate{dir + "/" + std::string(name), st.st_mtim});
    }
    std::sort(ranked.begin(), ranked.end(), newer);
    return ranked;
}

util::Result<models::CleanupBackupsResponse> cleanup_old_backups(const util::Sysroot& sysroot,
                                                                 size_t keep) {
    std::string dir = directory_of(sysroot);
    // Removal goes by name relative to the open directory, so a directory
    // swapped for a link midway cannot redirect it.
    auto dir_fd = util::open_in_root(sysroot, MIRRORLIST_DIR, O_RDONLY | O_DIRECTORY);
    if (!dir_fd) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to read backup directory {}", dir), std::move(dir_fd.error())));
    }
    models::CleanupBackupsResponse response;
    auto ranked = rank_backups(dir_fd->get(), dir);
    for (size_t i = 0; i < ranked.size(); ++i) {
        std::string name = name_of(ranked[i].path);
        // With `keep` 3 and five backups, indexes 0 to 2 stay and 3 and 4 go; a `keep` of 0 spares
        // none.
        if (i < keep) {
            response.kept.push_back(name);
            continue;
        }
        // Without AT_REMOVEDIR a directory is refused; a link is removed
        // itself, never what it points to.
        if (::unlinkat(dir_fd->get(), name.c_str(), 0) == 0) {
            response.removed.push_back(name);
        } else {
            response.failed.push_back(models::BackupFailure{name, std::strerror(errno)});
        }
    }
    return response;
}

}  // namespace tessera::system

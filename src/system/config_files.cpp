#include "system/config_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "db/package_files.hpp"
#include "models/config_files.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"

namespace tessera::system {

namespace {

// What pacman leaves beside a configuration file: ".pacnew" (the package's
// new version of an edited file), ".pacsave" (an edited file of a removed
// package; older ones are numbered ".pacsave.1", ".pacsave.2", ...) and
// ".pacorig" (written by older pacman).
struct Leftover {
    std::string_view kind;
    size_t suffix_size;  // of the name, with its "."
};

constexpr std::string_view PACSAVE = ".pacsave";

std::optional<Leftover> leftover_of(std::string_view name) {
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9')
        ++digits;
    if (digits > 0 && digits < name.size() && name[name.size() - 1 - digits] == '.') {
        std::string_view base = name.substr(0, name.size() - digits - 1);
        // ".pacsave" and the "." before the number.
        if (base.size() > PACSAVE.size() && base.ends_with(PACSAVE))
            return Leftover{"pacsave", PACSAVE.size() + 1 + digits};
        return std::nullopt;
    }
    for (std::string_view kind : {"pacnew", "pacsave", "pacorig"}) {
        if (name.size() > kind.size() + 1 && name.ends_with(kind) &&
            name[name.size() - kind.size() - 1] == '.')
            return Leftover{kind, kind.size() + 1};
    }
    return std::nullopt;
}

// /etc holds a few levels; a deeper tree is someone's doing, not pacman's.
constexpr int MAX_DEPTH = 64;
constexpr size_t COMPARE_BLOCK = 65536;

// Paths relative to pacman's RootDir, as the local database writes them:
// "etc/pacman.conf".
struct Tree {
    const util::Sysroot& sysroot;
    std::string root_dir;  // RootDir as pacman.conf gives it, ending in "/"
    std::string shown;     // RootDir on this machine, ending in "/"

    std::string in_root(std::string_view relative) const {
        return root_dir + std::string(relative);
    }
    std::string show(std::string_view relative) const { return shown + std::string(relative); }
};

// What is at `relative`, without following a final link; nullopt when
// nothing is, or it cannot be reached.
std::optional<struct stat> stat_at(const Tree& tree, std::string_view relative) {
    auto fd = util::open_in_root(tree.sysroot, tree.in_root(relative), O_PATH | O_NOFOLLOW);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0) return std::nullopt;
    return st;
}

util::Fd open_regular(const Tree& tree, std::string_view relative, struct stat& st) {
    auto fd = util::open_in_root(tree.sysroot, tree.in_root(relative),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return util::Fd();
    return std::move(*fd);
}

// Whether the two regular files differ in content (size first); nullopt when
// either cannot be read.
std::optional<bool> differs(const Tree& tree, std::string_view a, std::string_view b) {
    struct stat sa {
    }, sb{};
    util::Fd fa = open_regular(tree, a, sa);
    util::Fd fb = open_regular(tree, b, sb);
    if (!fa || !fb) return std::nullopt;
    if (sa.st_size != sb.st_size) return true;
    std::vector<char> ba(COMPARE_BLOCK), bb(COMPARE_BLOCK);
    for (;;) {
        auto na = util::read_full(fa.get(), ba.data(), ba.size());
        auto nb = util::read_full(fb.get(), bb.data(), bb.size());
        if (!na || !nb) return std::nullopt;
        if (*na != *nb || std::memcmp(ba.data(), bb.data(), *na) != 0) return true;
        if (*na == 0) return false;
    }
}

struct Walk {
    const Tree& tree;
    dev_t dev = 0;
    std::optional<uint64_t> mount_id;
    std::map<std::string, Leftover> found;  // by relative path
    std::vector<std::string> warnings;
};

struct statx_result {
    bool ok = false;
    struct statx stx {};
};

statx_result stat_entry(int dir_fd, const char* name) {
    statx_result result;
    result.ok = ::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                        STATX_TYPE | STATX_MNT_ID, &result.stx) == 0;
    return result;
}

// Whether the directory `stx` describes is the root of a mount other than the
// walk's: another file system (st_dev), or a bind mount of the same one.
bool is_other_mount(const Walk& walk, const struct statx& stx) {
    if (::makedev(stx.stx_dev_major, stx.stx_dev_minor) != walk.dev) return true;
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    return walk.mount_id && (stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id != *walk.mount_id;
}

void walk_dir(Walk& walk, util::Fd fd, const std::string& relative, int depth) {
    auto entries = util::list_dir(fd.get());
    if (!entries) {
        // Named, so that a listing cut short is never taken for all of /etc.
        walk.warnings.push_back(fmt::format("cannot read directory {}: {}",
                                            walk.tree.show(relative), entries.error().message));
        return;
    }
    for (auto& [name, type] : *entries) {
        std::string path = relative;
        path.append("/").append(name);
        if (type == DT_UNKNOWN || type == DT_DIR) {
            auto entry = stat_entry(fd.get(), name.c_str());
            if (!entry.ok) continue;  // gone meanwhile
            if (S_ISREG(entry.stx.stx_mode)) {
                type = DT_REG;
            } else if (!S_ISDIR(entry.stx.stx_mode)) {
                continue;
            } else if (is_other_mount(walk, entry.stx)) {
                walk.warnings.push_back(fmt::format(
                    "not searched: {} is a mount point (another file system or a bind mount)",
                    walk.tree.show(path)));
                continue;
            } else if (depth >= MAX_DEPTH) {
                walk.warnings.push_back(fmt::format("not searched: {} is more than {} levels deep",
                                                    walk.tree.show(path), MAX_DEPTH));
                continue;
            } else {
                // Never through a link: one put in place of the directory
                // meanwhile makes the open fail.
                util::Fd child(::openat(fd.get(), name.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child) {
                    if (errno != ENOENT) {
                        walk.warnings.push_back(fmt::format("cannot read directory {}: {}",
                                                            walk.tree.show(path),
                                                            std::strerror(errno)));
                    }
                    continue;
                }
                walk_dir(walk, std::move(child), path, depth + 1);
                continue;
            }
        }
        if (type != DT_REG) continue;
        if (auto leftover = leftover_of(name)) walk.found.emplace(path, *leftover);
    }
}

// Every .pacnew, .pacsave and .pacorig regular file under RootDir's /etc.
Walk walk_etc(const Tree& tree) {
    Walk walk{tree, 0, std::nullopt, {}, {}};
    auto fd = util::open_in_root(tree.sysroot, tree.in_root("etc"), O_RDONLY | O_DIRECTORY);
    struct statx stx {};
    if (!fd || ::statx(fd->get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &stx) != 0) {
        int error = fd ? errno : fd.error().code;
        walk.warnings.push_back(
            fmt::format("cannot read directory {}: {}", tree.show("etc"), std::strerror(error)));
        return walk;
    }
    walk.dev = ::makedev(stx.stx_dev_major, stx.stx_dev_minor);
    if ((stx.stx_mask & STATX_MNT_ID) != 0) walk.mount_id = stx.stx_mnt_id;
    walk_dir(walk, std::move(*fd), "etc", 1);
    return walk;
}

std::string with_slash(std::string path) {
    if (!path.ends_with('/')) path += '/';
    return path;
}

}  // namespace

models::ConfigFilesResponse find_config_files(const util::Sysroot& sysroot,
                                              const alpm::PacmanConf& conf,
                                              const alpm::Handle& handle) {
    const std::string& root_dir = *conf.root_dir;
    Tree tree{sysroot, with_slash(root_dir), with_slash(util::shown_in_root(sysroot, root_dir))};

    // Backup path to the first package (by name) that lists it.
    std::unordered_map<std::string, std::string> backup_owner = db::backup_owners(handle);
    std::map<std::string, Leftover> candidates;  // by relative path
    for (const auto& [backup, owner] : backup_owner) {
        std::string pacnew = backup + ".pacnew";
        if (auto st = stat_at(tree, pacnew); st && S_ISREG(st->st_mode))
            candidates.emplace(pacnew, *leftover_of(pacnew));
    }
    Walk walk = walk_etc(tree);
    candidates.merge(walk.found);

    models::ConfigFilesResponse response;
    response.warnings = std::move(walk.warnings);
    std::vector<std::string> unowned;   // originals
    std::vector<size_t> unowned_files;  // their index in files
    for (const auto& [relative, leftover] : candidates) {
        auto st = stat_at(tree, relative);
        if (!st || !S_ISREG(st->st_mode)) continue;
        std::string original = relative.substr(0, relative.size() - leftover.suffix_size);
        models::ConfigFile file;
        file.path = tree.show(relative);
        file.kind = leftover.kind;
        file.original = tree.show(original);
        file.original_exists = stat_at(tree, original).has_value();
        file.modified = st->st_mtim.tv_sec;
        file.size = st->st_size;
        if (file.original_exists) file.differs = differs(tree, relative, original);
        if (auto owner = backup_owner.find(original); owner != backup_owner.end()) {
            file.owner = owner->second;
        } else {
            unowned.push_back(std::move(original));
            unowned_files.push_back(response.files.size());
        }
        response.files.push_back(std::move(file));
    }
    // Originals that no backup list names may still be a package's file.
    auto owners = db::file_owners(handle, unowned);
    for (size_t i = 0; i < owners.size(); ++i) {
        if (owners[i]) response.files[unowned_files[i]].owner = std::move(owners[i]->name);
    }
    response.total = response.files.size();
    return response;
}

}  // namespace tessera::system

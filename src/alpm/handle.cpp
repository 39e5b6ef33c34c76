#include "alpm/handle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "alpm/pacman_conf.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::alpm {

namespace {

using util::make_error;

util::Error alpm_failure(std::string message, const Handle& handle) {
    return make_error(std::move(message), std::string(last_error(handle)));
}

// libalpm opens the local database's entries and their files by path, as a
// program outside the sysroot would. Under a sysroot, a link among them
// that leads out of it is refused, and so is a file that is no regular file
// (a FIFO would block libalpm's read for ever). Of an entry's files only
// those libalpm itself reads are looked at (the desc file when it lists the
// packages, the file list for the commands that ask for it): a stat each,
// since this runs for every command.
util::Status check_local_entries(const util::Sysroot& sysroot, const std::string& local) {
    if (util::lexically_clean(sysroot.dir) == "/") return {};
    char real[PATH_MAX];
    if (::realpath(local.c_str(), real) == nullptr) return {};  // libalpm says what is wrong
    std::string dir_path = real;
    auto refuse = [&](const std::string& name, std::string_view why) {
        return std::unexpected(
            make_error(fmt::format("Failed to open the local database in {}", local),
                       fmt::format("{} {}", name, why)));
    };
    constexpr std::string_view LEADS_OUT = "is a symbolic link that leads out of the sysroot";
    util::Dir dir(::opendir(dir_path.c_str()));
    if (!dir) return {};
    int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // d_type spares a stat for each entry where the file system gives it.
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        if (type == DT_LNK && !util::resolves_alike(sysroot, util::concat({dir_path, "/", name})))
            return refuse(name, LEADS_OUT);
        if (type != DT_DIR && type != DT_LNK) continue;  // no entry libalpm reads
        for (const char* file : {"desc", "files"}) {
            std::string relative = util::concat({name, "/", file});
            if (::fstatat(dir_fd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                S_ISREG(st.st_mode))
                continue;
            if (S_ISLNK(st.st_mode)) {
                if (!util::resolves_alike(sysroot, util::concat({dir_path, "/", relative})))
                    return refuse(relative, LEADS_OUT);
                if (::fstatat(dir_fd, relative.c_str(), &st, 0) != 0 || S_ISREG(st.st_mode))
                    continue;
            }
            return refuse(relative, "is not a regular file");
        }
    }
    return {};
}

}  // namespace

const char* last_error(const Handle& handle) { return alpm_strerror(alpm_errno(handle.get())); }

util::Result<Handle> get_handle(const util::Sysroot& sysroot, const HandleOptions& options) {
    TRY_ASSIGN(PacmanConf conf, read_pacman_conf(sysroot));
    return get_handle(sysroot, conf, options);
}

util::Result<Handle> get_handle(const util::Sysroot& sysroot, const PacmanConf& conf,
                                const HandleOptions& options) {
    // Every path pacman.conf names is resolved inside the sysroot, as pacman
    // sees it after its chroot: neither ".." nor a link leads out of it.
    auto in_root = [&](std::string_view what,
                       const std::string& path) -> util::Result<std::string> {
        auto resolved = util::resolve_in_root(sysroot, path);
        if (!resolved) {
            return std::unexpected(
                make_error(fmt::format("Failed to resolve {} {} under {}", what, path, sysroot.dir),
                           std::move(resolved.error())));
        }
        return resolved;
    };
    TRY_ASSIGN(std::string root, in_root("RootDir", *conf.root_dir));
    std::string db_path;
    if (options.db_path) {
        db_path = *options.db_path;
    } else {
        TRY_ASSIGN(db_path, in_root("DBPath", *conf.db_path));
        if (!db_path.ends_with('/')) db_path += '/';
        // libalpm opens "local" below it itself, as a program outside the
        // sysroot would: a link there must not lead elsewhere.
        TRY_ASSIGN(std::string local, in_root("DBPath", *conf.db_path + "/local"));
        if (local != db_path + "local") {
            return std::unexpected(
                make_error(fmt::format("Failed to open the local database in {}local", db_path),
                           "it is a symbolic link, which is refused under a sysroot"));
        }
    }
    TRY(check_local_entries(sysroot, db_path + "local"));
    alpm_errno_t err{};
    alpm_handle_t* raw = alpm_initialize(root.c_str(), db_path.c_str(), &err);
    if (raw == nullptr) {
        return std::unexpected(
            make_error(fmt::format("Failed to initialize libalpm with database path {}", db_path),
                       std::string(alpm_strerror(err))));
    }
    Handle handle(raw);

    TRY_ASSIGN(std::string gpg_dir, in_root("GPGDir", *conf.gpg_dir));
    if (alpm_option_set_gpgdir(raw, gpg_dir.c_str()) != 0) {
        return std::unexpected(
            alpm_failure(fmt::format("Failed to set GPGDir {}", gpg_dir), handle));
    }
    for (const auto& dir : conf.cache_dirs) {
        TRY_ASSIGN(std::string cache_dir, in_root("CacheDir", dir));
        if (alpm_option_add_cachedir(raw, cache_dir.c_str()) != 0) {
            return std::unexpected(
                alpm_failure(fmt::format("Failed to add CacheDir {}", cache_dir), handle));
        }
    }
    for (const auto& arch : conf.architectures) alpm_option_add_architecture(raw, arch.c_str());
    for (const auto& name : conf.ignore_pkgs) alpm_option_add_ignorepkg(raw, name.c_str());
    for (const auto& group : conf.ignore_groups) alpm_option_add_ignoregroup(raw, group.c_str());
    alpm_option_set_default_siglevel(raw, conf.siglevel);
    alpm_option_set_local_file_siglevel(raw, conf.local_file_siglevel);

    // Checked here so that a local database libalpm refuses (one from an
    // older pacman, say) fails the command instead of reading as empty.
    if (alpm_db_get_valid(handle.local_db()) != 0) {
        return std::unexpected(alpm_failure(
            fmt::format("Failed to open the local database in {}local", db_path), handle));
    }

    if (options.sync_dbs == SyncDbs::Skip) return handle;
    if (options.db_extension && alpm_option_set_dbext(raw, options.db_extension->c_str()) != 0) {
        return std::unexpected(alpm_failure(
            fmt::format("Failed to set the database extension {}", *options.db_extension), handle));
    }
    for (const auto& repo : conf.repos) {
        alpm_db_t* db = alpm_register_syncdb(raw, repo.name.c_str(), repo.siglevel);
        if (db == nullptr) {
            return std::unexpected(alpm_failure(
                fmt::format("Failed to register the sync database '{}'", repo.name), handle));
        }
        alpm_db_set_usage(db, repo.usage);
        for (const auto& listed : repo.servers) {
            // pacman's --sysroot changes root before it downloads, so a
            // file:// server names a path under the sysroot.
            std::string server = listed;
            if (server.starts_with("file://") && sysroot.dir != "/") {
                TRY_ASSIGN(std::string path, in_root("Server", server.substr(7)));
                server = "file://" + path;
            }
            if (alpm_db_add_server(db, server.c_str()) != 0) {
                return std::unexpected(
                    alpm_failure(fmt::format("Failed to add server {} to the sync database '{}'",
                                             server, repo.name),
                                 handle));
            }
        }
    }
    return handle;
}

}  // namespace tessera::alpm

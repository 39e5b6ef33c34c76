#include "alpm/handle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::alpm {

namespace {

using util::make_error;

util::Error alpm_failure(std::string message, const Handle& handle) {
    return make_error(std::move(message), std::string(last_error(handle)));
}

constexpr std::string_view LEADS_OUT = "is a symbolic link that leads out of the sysroot";
constexpr std::string_view NOT_REGULAR = "is not a regular file";

// The local database directory as this machine names it (links resolved,
// as util::resolves_alike needs) and open; nothing when it cannot be opened,
// which libalpm then reports itself.
std::optional<OpenDir> open_local_dir(const std::string& local) {
    char real[PATH_MAX];
    if (::realpath(local.c_str(), real) == nullptr) return std::nullopt;
    util::Fd fd(::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return OpenDir{real, std::move(fd)};
}

// Why libalpm must not open `relative` below the local database directory,
// if it must not: a link that leads out of the sysroot, or no regular file.
// What does not exist is libalpm's to report.
std::optional<std::string_view> refusal(const util::Sysroot& sysroot, const OpenDir& dir,
                                        const std::string& relative) {
    struct stat st {};
    if (::fstatat(dir.fd.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISREG(st.st_mode))
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        if (!util::resolves_alike(sysroot, util::concat({dir.path, "/", relative})))
            return LEADS_OUT;
        if (::fstatat(dir.fd.get(), relative.c_str(), &st, 0) != 0 || S_ISREG(st.st_mode))
            return std::nullopt;
    }
    return NOT_REGULAR;
}

util::Status refuse(const std::string& local, std::string_view name, std::string_view why) {
    return std::unexpected(make_error(fmt::format("Failed to open the local database in {}", local),
                                      fmt::format("{} {}", name, why)));
}

bool is_under_sysroot(const util::Sysroot& sysroot) {
    return util::lexically_clean(sysroot.dir) != "/";
}

// Every entry of the local database directory `local` and, of each, the
// files libalpm reads: a stat for each (d_type spares one for the entry
// where the file system gives it).
util::Status check_entries(const util::Sysroot& sysroot, const std::string& local,
                           LocalFiles files) {
    auto dir = open_local_dir(local);
    if (!dir) return {};
    util::Dir listing(::fdopendir(::dup(dir->fd.get())));
    if (!listing) return {};
    std::vector<std::string_view> names = {"desc"};
    if (files == LocalFiles::DescAndFiles) names.emplace_back("files");
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN &&
            ::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        if (type == DT_LNK && !util::resolves_alike(sysroot, util::concat({dir->path, "/", name})))
            return refuse(local, name, LEADS_OUT);
        if (type != DT_DIR && type != DT_LNK) continue;  // no entry libalpm reads
        for (std::string_view file : names) {
            std::string relative = util::concat({name, "/", file});
            if (auto why = refusal(sysroot, *dir, relative)) return refuse(local, relative, *why);
        }
    }
    return {};
}

}  // namespace

util::Status Handle::check_local_entries(LocalFiles files) const {
    if (!is_under_sysroot(sysroot_)) return {};
    auto& checked = checked_[static_cast<size_t>(files)];
    if (!checked) {
        checked = check_entries(sysroot_, local_db_path(), files);
        // What passes with the file lists passes without them.
        if (files == LocalFiles::DescAndFiles && *checked)
            checked_[static_cast<size_t>(LocalFiles::Desc)] = *checked;
    }
    return *checked;
}

util::Status Handle::check_local_entry(std::string_view entry, std::string_view file) const {
    if (!is_under_sysroot(sysroot_)) return {};
    std::string local = local_db_path();
    if (!local_dir_) local_dir_ = open_local_dir(local);  // once: a reader calls it per entry
    const auto& dir = *local_dir_;
    if (!dir) return {};
    std::string name(entry);
    if (auto why = refusal(sysroot_, *dir, name); why == LEADS_OUT)
        return refuse(local, name, *why);
    std::string relative = util::concat({name, "/", file});
    if (auto why = refusal(sysroot_, *dir, relative)) return refuse(local, relative, *why);
    return {};
}

std::string Handle::local_db_path() const {
    return std::string(alpm_option_get_dbpath(handle_)) + "local";
}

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
    // libalpm reads the local database's version file when it opens it, the
    // entries only when it lists them.
    if (is_under_sysroot(sysroot)) {
        std::string local = db_path + "local";
        if (auto dir = open_local_dir(local)) {
            if (auto why = refusal(sysroot, *dir, "ALPM_DB_VERSION"))
                return std::unexpected(refuse(local, "ALPM_DB_VERSION", *why).error());
        }
    }
    alpm_errno_t err{};
    alpm_handle_t* raw = alpm_initialize(root.c_str(), db_path.c_str(), &err);
    if (raw == nullptr) {
        return std::unexpected(
            make_error(fmt::format("Failed to initialize libalpm with database path {}", db_path),
                       std::string(alpm_strerror(err))));
    }
    Handle handle(raw, sysroot);
    if (options.local_check == LocalCheck::AtOpen)
        TRY(handle.check_local_entries(LocalFiles::DescAndFiles));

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

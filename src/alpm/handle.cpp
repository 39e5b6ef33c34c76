#include "alpm/handle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::alpm {

namespace {

using util::make_error;

// What libalpm refused, in the backend's words, each with libalpm's text for
// `code`: the same whether libalpm said it or the backend found it first.
util::Error initialize_failure(const std::string& db_path, alpm_errno_t code) {
    return make_error(fmt::format("Failed to initialize libalpm with database path {}", db_path),
                      std::string(alpm_strerror(code)));
}
util::Error register_failure(const std::string& name, alpm_errno_t code) {
    return make_error(fmt::format("Failed to register the sync database '{}'", name),
                      std::string(alpm_strerror(code)));
}
util::Error server_failure(const std::string& server, const std::string& name, alpm_errno_t code) {
    return make_error(
        fmt::format("Failed to add server {} to the sync database '{}'", server, name),
        std::string(alpm_strerror(code)));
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
        checked = check_entries(sysroot_, setup_.local_db_path(), files);
        // What passes with the file lists passes without them.
        if (files == LocalFiles::DescAndFiles && *checked)
            checked_[static_cast<size_t>(LocalFiles::Desc)] = *checked;
    }
    return *checked;
}

util::Status Handle::open_checked(LocalFiles files) const {
    if (!is_under_sysroot(sysroot_)) return open();
    // Opening reads none of the entries, and its time goes to loading
    // libalpm: the check's stats run beside it instead of before it.
    util::Status checked;
    std::thread checking;
    try {
        checking = std::thread([&] { checked = check_local_entries(files); });
    } catch (const std::system_error&) {  // no thread to be had: one after the other
        TRY(check_local_entries(files));
        return open();
    }
    util::Status opened = open();
    checking.join();
    TRY(checked);
    return opened;
}

util::Status Handle::check_local_entry(std::string_view entry, std::string_view file) const {
    if (!is_under_sysroot(sysroot_)) return {};
    std::string local = setup_.local_db_path();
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

void Handle::add_ignored_packages(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        setup_.ignore_pkgs.push_back(name);
        if (handle_ != nullptr) alpm_option_add_ignorepkg(handle_, name.c_str());
    }
}

alpm_handle_t* Handle::get() const {
    (void)open();
    return handle_;
}

util::Result<alpm_db_t*> Handle::sync_db(const SyncDbSetup& db) const {
    TRY(open());
    for (alpm_db_t* registered : sync_dbs()) {
        if (db.name == alpm_db_get_name(registered)) return registered;
    }
    return std::unexpected(
        make_error(fmt::format("The sync database '{}' is not registered", db.name)));
}

const char* last_error(const Handle& handle) { return alpm_strerror(alpm_errno(handle.get())); }

int effective_siglevel(const HandleSetup& setup, const SyncDbSetup& db) {
    return (db.siglevel & ALPM_SIG_USE_DEFAULT) != 0 ? setup.siglevel : db.siglevel;
}

util::Status Handle::open() const {
    if (opened_) return *opened_;
    opened_ = [this]() -> util::Status {
        const HandleSetup& setup = setup_;
        // last_error would open the handle again: libalpm's text directly.
        auto fail = [this](std::string message) -> util::Status {
            return std::unexpected(
                make_error(std::move(message), std::string(alpm_strerror(alpm_errno(handle_)))));
        };
        alpm_errno_t err{};
        handle_ = alpm_initialize(setup.root.c_str(), setup.db_path.c_str(), &err);
        if (handle_ == nullptr) {
            return std::unexpected(initialize_failure(setup.db_path, err));
        }
        if (alpm_option_set_gpgdir(handle_, setup.gpg_dir.c_str()) != 0) {
            return fail(fmt::format("Failed to set GPGDir {}", setup.gpg_dir));
        }
        for (const auto& dir : setup.cache_dirs) {
            if (alpm_option_add_cachedir(handle_, dir.c_str()) != 0) {
                return fail(fmt::format("Failed to add CacheDir {}", dir));
            }
        }
        for (const auto& arch : setup.architectures)
            alpm_option_add_architecture(handle_, arch.c_str());
        for (const auto& name : setup.ignore_pkgs) alpm_option_add_ignorepkg(handle_, name.c_str());
        for (const auto& group : setup.ignore_groups)
            alpm_option_add_ignoregroup(handle_, group.c_str());
        alpm_option_set_default_siglevel(handle_, setup.siglevel);
        alpm_option_set_local_file_siglevel(handle_, setup.local_file_siglevel);

        // Checked here so that a local database libalpm refuses (one from an
        // older pacman, say) fails the command instead of reading as empty.
        if (alpm_db_get_valid(alpm_get_localdb(handle_)) != 0) {
            return fail(
                fmt::format("Failed to open the local database in {}", setup.local_db_path()));
        }
        if (setup.db_extension &&
            alpm_option_set_dbext(handle_, setup.db_extension->c_str()) != 0) {
            return fail(
                fmt::format("Failed to set the database extension {}", *setup.db_extension));
        }
        for (const auto& repo : setup.sync_dbs) {
            alpm_db_t* db = alpm_register_syncdb(handle_, repo.name.c_str(), repo.siglevel);
            if (db == nullptr) {
                return std::unexpected(register_failure(repo.name, alpm_errno(handle_)));
            }
            alpm_db_set_usage(db, repo.usage);
            for (const auto& server : repo.servers) {
                if (alpm_db_add_server(db, server.c_str()) != 0)
                    return std::unexpected(server_failure(server, repo.name, alpm_errno(handle_)));
            }
        }
        return {};
    }();
    return *opened_;
}

namespace {

// libalpm keeps a directory it is given with a '/' at its end.
std::string as_directory(std::string path) {
    if (!path.ends_with('/')) path += '/';
    return path;
}

// What libalpm's alpm_initialize makes of the root and database paths: each
// must be a directory, and it keeps its real path.
util::Result<std::string> libalpm_directory(const std::string& path, const std::string& db_path) {
    struct stat st {};
    char real[PATH_MAX];
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::realpath(path.c_str(), real) == nullptr) {
        return std::unexpected(initialize_failure(db_path, ALPM_ERR_NOT_A_DIR));
    }
    return as_directory(real);
}

// The local database's version as alpm_initialize checks it, without
// libalpm: a directory that does not exist yet, or an empty one without
// ALPM_DB_VERSION (which libalpm would write), is new; else the file must
// hold LOCAL_DB_VERSION. The unit tests hold it to libalpm's own check.
constexpr unsigned long LOCAL_DB_VERSION = 9;
util::Status check_local_version(const HandleSetup& setup) {
    auto refused = [&setup](alpm_errno_t code) -> util::Status {
        return std::unexpected(initialize_failure(setup.db_path, code));
    };
    std::string local = setup.local_db_path();
    util::Dir dir(::opendir(local.c_str()));
    if (!dir) return errno == ENOENT ? util::Status{} : refused(ALPM_ERR_DB_OPEN);
    util::Fd file(::open((local + "/ALPM_DB_VERSION").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") return refused(ALPM_ERR_DB_VERSION);
        }
        return {};
    }
    char text[32] = {};
    if (::read(file.get(), text, sizeof text - 1) <= 0) return refused(ALPM_ERR_DB_VERSION);
    // fscanf's "%zu": blanks, an optional sign, digits.
    char* end = nullptr;
    errno = 0;
    unsigned long version = std::strtoul(text, &end, 10);
    if (end == text || errno != 0 || version != LOCAL_DB_VERSION)
        return refused(ALPM_ERR_DB_VERSION);
    return {};
}

// What alpm_register_syncdb and alpm_db_add_server refuse, found without
// libalpm, with libalpm's words.
util::Status check_registration(const HandleSetup& setup) {
    std::vector<std::string_view> names;
    for (const auto& db : setup.sync_dbs) {
        auto refused = [&db](alpm_errno_t code) -> util::Status {
            return std::unexpected(register_failure(db.name, code));
        };
        if (db.name.empty() || db.name.find('/') != std::string::npos)
            return refused(ALPM_ERR_WRONG_ARGS);
        if (db.name == "local" || std::find(names.begin(), names.end(), db.name) != names.end())
            return refused(ALPM_ERR_DB_NOT_NULL);
        names.push_back(db.name);
        for (const auto& server : db.servers) {
            if (server.empty())
                return std::unexpected(server_failure(server, db.name, ALPM_ERR_WRONG_ARGS));
        }
    }
    return {};
}

}  // namespace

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
    HandleSetup setup;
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
    TRY_ASSIGN(setup.root, libalpm_directory(root, db_path));
    TRY_ASSIGN(setup.db_path, libalpm_directory(db_path, db_path));
    TRY_ASSIGN(std::string gpg_dir, in_root("GPGDir", *conf.gpg_dir));
    setup.gpg_dir = as_directory(gpg_dir);
    for (const auto& dir : conf.cache_dirs) {
        TRY_ASSIGN(std::string cache_dir, in_root("CacheDir", dir));
        setup.cache_dirs.push_back(as_directory(cache_dir));
    }
    setup.architectures = conf.architectures;
    setup.ignore_pkgs = conf.ignore_pkgs;
    setup.ignore_groups = conf.ignore_groups;
    setup.siglevel = conf.siglevel;
    setup.local_file_siglevel = conf.local_file_siglevel;
    if (options.sync_dbs == SyncDbs::Register) {
        setup.db_extension = options.db_extension;
        for (const auto& repo : conf.repos) {
            SyncDbSetup db{repo.name, repo.siglevel, repo.usage, {}};
            for (const auto& listed : repo.servers) {
                // pacman's --sysroot changes root before it downloads, so a
                // file:// server names a path under the sysroot.
                std::string server = listed;
                if (server.starts_with("file://") && sysroot.dir != "/") {
                    TRY_ASSIGN(std::string path, in_root("Server", server.substr(7)));
                    server = "file://" + path;
                }
                db.servers.push_back(std::move(server));
            }
            setup.sync_dbs.push_back(std::move(db));
        }
    }
    Handle handle(std::move(setup), sysroot);
    if (options.local_check != LocalCheck::WhenRead) {
        TRY(handle.open_checked(options.local_check == LocalCheck::AtOpen ? LocalFiles::DescAndFiles
                                                                          : LocalFiles::Desc));
    } else {
        TRY(check_local_version(handle.setup()));
        TRY(check_registration(handle.setup()));
    }
    return handle;
}

}  // namespace tessera::alpm

#include "handlers/cache/package_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "db/local_entries.hpp"
#include "handlers/respond.hpp"
#include "models/cache.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/in_root.hpp"
#include "util/package_filename.hpp"

namespace tessera::handlers::cache {

namespace {

struct Archive {
    std::string dir;
    std::string file;  // the name inside dir
    std::string version;
    int64_t size;
    bool has_signature;
};

// One cache directory's entries, sorted into package archives and the rest.
struct CacheDir {
    std::string path;
    util::Fd fd;  // open for the whole command: removal goes by name relative to it
    std::map<std::pair<std::string, std::string>, std::vector<Archive>> packages;  // (name, arch)
    uint64_t signatures = 0;
    uint64_t partials = 0;
    uint64_t others = 0;
};

bool is_regular(int dir_fd, const char* name, struct stat& st) {
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

CacheDir read_cache_dir(std::string path, util::Fd fd) {
    CacheDir cache{std::move(path), std::move(fd), {}, 0, 0, 0};
    if (!cache.fd) return cache;
    util::Dir dir(::fdopendir(::dup(cache.fd.get())));
    if (!dir) return cache;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Signatures are found by name, so only the archives need a stat.
    std::unordered_set<std::string_view> present(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.ends_with(".sig")) {
            ++cache.signatures;
            continue;
        }
        if (name.ends_with(".part")) {
            ++cache.partials;
            continue;
        }
        struct stat st {};
        auto parsed = util::parse_package_filename(name);
        if (!parsed || !is_regular(cache.fd.get(), name.c_str(), st)) {
            ++cache.others;
            continue;
        }
        bool has_signature = present.contains(name + ".sig");
        cache.packages[{std::string(parsed->name), std::string(parsed->arch)}].push_back(
            Archive{cache.path, name, std::string(parsed->version), st.st_size, has_signature});
    }
    return cache;
}

struct Cache {
    std::vector<CacheDir> dirs;
    std::unordered_map<std::string, std::string> installed;  // name to version
};

util::Result<Cache> read_cache(const util::Sysroot& sysroot, const alpm::PacmanConf& conf) {
    // Only the installed names and versions are needed: the local
    // database's entry names hold them. The handle checks the database.
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(sysroot, conf,
                                {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
    Cache cache;
    auto installed =
        db::read_local_entries(std::string(alpm_option_get_dbpath(handle.get())) + "local");
    for (auto& entry : installed.value_or(std::vector<db::LocalEntry>{}))
        cache.installed.emplace(std::move(entry.name), std::move(entry.version));
    for (const auto& dir : conf.cache_dirs) {
        // Resolved inside the sysroot: neither ".." nor a link leads out.
        std::string path = util::resolve_in_root(sysroot, dir).value_or(util::under(sysroot, dir));
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        auto fd = util::open_in_root(sysroot, dir, O_RDONLY | O_DIRECTORY);
        cache.dirs.push_back(read_cache_dir(std::move(path), fd ? std::move(*fd) : util::Fd()));
    }
    return cache;
}

// All versions of one package and architecture across the cache
// directories, newest first by libalpm's order (only this package's files
// are compared).
std::vector<const Archive*> versions_of(const Cache& cache,
                                        const std::pair<std::string, std::string>& key) {
    std::vector<const Archive*> versions;
    for (const auto& dir : cache.dirs) {
        if (auto found = dir.packages.find(key); found != dir.packages.end()) {
            for (const auto& archive : found->second) versions.push_back(&archive);
        }
    }
    std::stable_sort(versions.begin(), versions.end(), [](const Archive* a, const Archive* b) {
        return alpm_pkg_vercmp(a->version.c_str(), b->version.c_str()) > 0;
    });
    return versions;
}

std::vector<std::pair<std::string, std::string>> package_keys(const Cache& cache) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& dir : cache.dirs) {
        for (const auto& [key, archives] : dir.packages) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

const CacheDir& dir_of(const Cache& cache, const Archive& archive) {
    for (const auto& dir : cache.dirs) {
        if (dir.path == archive.dir) return dir;
    }
    return cache.dirs.front();
}

}  // namespace

util::Status list_cache(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(Cache cache, read_cache(context.sysroot, conf));
    models::CacheResponse response;
    for (const auto& dir : cache.dirs) {
        response.cache_dirs.push_back(dir.path);
        response.signature_files += dir.signatures;
        response.partial_files += dir.partials;
        response.other_entries += dir.others;
    }
    for (const auto& key : package_keys(cache)) {
        models::CachedPackage package{key.first, key.second, {}, 0};
        auto installed = cache.installed.find(key.first);
        for (const Archive* archive : versions_of(cache, key)) {
            bool is_installed =
                installed != cache.installed.end() && installed->second == archive->version;
            package.versions.push_back({archive->version, archive->dir + "/" + archive->file,
                                        archive->size, is_installed});
            package.total_size += archive->size;
        }
        response.total_files += package.versions.size();
        response.total_size += package.total_size;
        response.packages.push_back(std::move(package));
    }
    return respond(response);
}

util::Status clean_cache(const Context& context, const CleanCacheParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    std::string lock = alpm::pacman_lock_path(context.sysroot, conf);
    if (!params.dry_run && ::access(lock.c_str(), F_OK) == 0) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to clean the package cache: pacman's lock file {} exists", lock),
            "pacman may be running and using the cache; try again when it has finished"));
    }
    TRY_ASSIGN(Cache cache, read_cache(context.sysroot, conf));

    models::CleanCacheResponse response;
    response.dry_run = params.dry_run;
    // Removes one file, or in a dry run only says so; returns what to report.
    auto remove = [&](const CacheDir& dir, const std::string& name,
                      int64_t size) -> std::variant<models::RemovedFile, models::FailedRemoval> {
        std::string path = dir.path + "/" + name;
        if (!params.dry_run) {
            struct stat st {};
            // Checked again just before: only a regular file goes, and unlinkat
            // never follows a link even if one took its place meanwhile.
            if (!is_regular(dir.fd.get(), name.c_str(), st))
                return models::FailedRemoval{path, "not a regular file"};
            if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0)
                return models::FailedRemoval{path, std::strerror(errno)};
        }
        return models::RemovedFile{path, size};
    };
    auto report = [&](std::variant<models::RemovedFile, models::FailedRemoval> outcome) {
        if (auto* removed = std::get_if<models::RemovedFile>(&outcome)) {
            response.bytes_freed += removed->size;
            response.removed.push_back(std::move(*removed));
        } else {
            response.failed.push_back(std::get<models::FailedRemoval>(std::move(outcome)));
        }
    };
    for (const auto& key : package_keys(cache)) {
        bool installed = cache.installed.contains(key.first);
        if (params.uninstalled && installed) continue;
        size_t keep = params.uninstalled ? 0 : params.keep;
        auto versions = versions_of(cache, key);
        for (size_t i = keep; i < versions.size(); ++i) {
            const Archive& archive = *versions[i];
            const CacheDir& dir = dir_of(cache, archive);
            // The signature goes first: a kill in between leaves at worst an
            // archive without its .sig, which pacman checks against the
            // database, never a .sig without its archive.
            std::optional<std::variant<models::RemovedFile, models::FailedRemoval>> signature;
            struct stat sig {};
            std::string sig_name = archive.file + ".sig";
            if (archive.has_signature && is_regular(dir.fd.get(), sig_name.c_str(), sig))
                signature = remove(dir, sig_name, sig.st_size);
            report(remove(dir, archive.file, archive.size));
            if (signature) report(std::move(*signature));
        }
    }
    return respond(response);
}

}  // namespace tessera::handlers::cache

#include "system/package_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <variant>

#include "alpm/handle.hpp"
#include "alpm/local.hpp"
#include "alpm/version.hpp"
#include "db/local_entries.hpp"
#include "models/cache.hpp"
#include "system/cache_dirs.hpp"
#include "system/cache_listing.hpp"
#include "util/fd.hpp"
#include "util/package_filename.hpp"

namespace tessera::system {

namespace {

struct Archive {
    std::string name;
    std::string arch;
    std::string version;
    std::string file;  // the name inside its directory
    size_t dir = 0;    // its position in Cache::dirs
    int64_t size = 0;
    bool has_signature = false;
};

// One cache directory's entries other than package archives, counted.
struct CacheDir {
    std::string path;
    util::Fd fd;  // open for the whole command: removal goes by name relative to it
    uint64_t signatures = 0;
    uint64_t partials = 0;
    uint64_t others = 0;
};

bool is_regular(int dir_fd, const char* name, struct stat& st) {
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// One cache directory, its package archives appended to `archives`.
CacheDir read_cache_dir(size_t position, std::string path, util::Fd fd, CacheListings& listings,
                        std::vector<Archive>& archives) {
    CacheDir cache{std::move(path), std::move(fd), 0, 0, 0};
    if (!cache.fd) return cache;
    DirListing listing =
        listings.get(cache.path, cache.fd.get(), [](int dir_fd) { return scan_cache_dir(dir_fd); });
    cache.signatures = listing.signatures;
    cache.partials = listing.partials;
    cache.others = listing.others;
    for (auto& entry : listing.archives) {
        auto parsed = util::parse_package_filename(entry.file);
        if (!parsed) continue;  // not from scan_cache_dir: a damaged listing would not parse
        Archive archive{std::string(parsed->name),
                        std::string(parsed->arch),
                        std::string(parsed->version),
                        {},
                        position,
                        entry.size,
                        entry.has_signature};
        archive.file = std::move(entry.file);
        archives.push_back(std::move(archive));
    }
    return cache;
}

struct Cache {
    std::vector<CacheDir> dirs;
    std::vector<Archive> archives;  // in the directories' order
    // The archives by name, then architecture (bytewise), then newest first
    // by libalpm's order, equal versions in the directories' order. Points
    // into `archives`, which a move keeps in place (a Cache is never copied).
    std::vector<const Archive*> sorted;
    std::unordered_map<std::string, std::string> installed;  // name to version
};

bool same_package(const Archive& a, const Archive& b) {
    return a.name == b.name && a.arch == b.arch;
}

// Cache::sorted cut into one run per package and architecture.
std::vector<std::span<const Archive* const>> packages_of(const Cache& cache) {
    std::vector<std::span<const Archive* const>> packages;
    const auto& all = cache.sorted;
    for (size_t begin = 0, end = 0; begin < all.size(); begin = end) {
        for (end = begin + 1; end < all.size() && same_package(*all[begin], *all[end]); ++end) {
        }
        packages.emplace_back(all.data() + begin, end - begin);
    }
    return packages;
}

util::Result<Cache> read_cache(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                               bool use_listings) {
    // Only the installed names and versions are needed: the local
    // database's entry names hold them, and libalpm reads none of its
    // entries, so they need no look before it does.
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot, conf,
                                                     {.sync_dbs = alpm::SyncDbs::Skip,
                                                      .db_path = std::nullopt,
                                                      .local_check = alpm::LocalCheck::WhenRead}));
    Cache cache;
    auto installed = db::read_local_entries(alpm::local_db_dir(handle));
    for (auto& entry : installed.value_or(std::vector<db::LocalEntry>{}))
        cache.installed.emplace(std::move(entry.name), std::move(entry.version));
    CacheListings listings(sysroot, use_listings);
    for (auto& dir : open_cache_dirs(sysroot, conf)) {
        cache.dirs.push_back(read_cache_dir(cache.dirs.size(), std::move(dir.path),
                                            std::move(dir.fd), listings, cache.archives));
    }
    listings.save();
    // Only one package's files are compared by version.
    for (const Archive& archive : cache.archives) cache.sorted.push_back(&archive);
    std::stable_sort(cache.sorted.begin(), cache.sorted.end(),
                     [](const Archive* a, const Archive* b) {
                         if (a->name != b->name) return a->name < b->name;
                         if (a->arch != b->arch) return a->arch < b->arch;
                         return alpm::compare_versions(a->version, b->version) > 0;
                     });
    return cache;
}

}  // namespace

util::Result<models::CacheResponse> list_cache(const util::Sysroot& sysroot,
                                               const alpm::PacmanConf& conf, bool use_listings) {
    TRY_ASSIGN(Cache cache, read_cache(sysroot, conf, use_listings));
    models::CacheResponse response;
    for (const auto& dir : cache.dirs) {
        response.cache_dirs.push_back(dir.path);
        response.signature_files += dir.signatures;
        response.partial_files += dir.partials;
        response.other_entries += dir.others;
    }
    for (auto versions : packages_of(cache)) {
        models::CachedPackage package{versions.front()->name, versions.front()->arch, {}, 0};
        auto installed = cache.installed.find(package.name);
        for (const Archive* archive : versions) {
            bool is_installed =
                installed != cache.installed.end() && installed->second == archive->version;
            package.versions.push_back({archive->version,
                                        cache.dirs[archive->dir].path + "/" + archive->file,
                                        archive->size, is_installed});
            package.total_size += archive->size;
        }
        response.total_files += package.versions.size();
        response.total_size += package.total_size;
        response.packages.push_back(std::move(package));
    }
    return response;
}

util::Result<models::CleanCacheResponse> clean_cache(const util::Sysroot& sysroot,
                                                     const alpm::PacmanConf& conf,
                                                     const CachePruning& params,
                                                     bool use_listings) {
    TRY_ASSIGN(Cache cache, read_cache(sysroot, conf, use_listings));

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
    for (auto versions : packages_of(cache)) {
        bool installed = cache.installed.contains(versions.front()->name);
        if (params.uninstalled && installed) continue;
        size_t keep = params.uninstalled ? 0 : params.keep;
        for (size_t i = keep; i < versions.size(); ++i) {
            const Archive& archive = *versions[i];
            const CacheDir& dir = cache.dirs[archive.dir];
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
    return response;
}

}  // namespace tessera::system

/*
 * Finds the cached archives of given packages, picks one for a version, and gathers the versions
 * of a package from the repositories, the caches and the local database. find_cached_archives goes
 * through the cache directories in pacman.conf's order and takes names from a saved listing where
 * one is valid, from a scan otherwise. Its result order matters, since pick_archive settles ties
 * by taking the first match. package_versions runs that search on a second thread while the
 * calling thread asks the repositories.
 */
#include "system/cached_archives.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <optional>

#include "alpm/local.hpp"
#include "db/archive_versions.hpp"
#include "system/cache_listing.hpp"
#include "util/package_filename.hpp"
#include "util/text.hpp"

namespace tessera::system {

std::vector<CachedArchive> find_cached_archives(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf, const NameSet& names,
                                                bool use_listings) {
    std::vector<CachedArchive> archives;
    std::optional<CacheListings> listings;  // read once a directory is there to look up
    for (const auto& dir : open_cache_dirs(sysroot, conf)) {
        if (!dir.fd) continue;
        if (use_listings && !listings) listings.emplace(sysroot, true);
        // The resolved directory lies inside the sysroot: pacman, which
        // enters it, sees it without the sysroot's part.
        std::string inside = dir.path;
        // With a sysroot of "/mnt", "/mnt/var/cache" becomes "/var/cache". The slash is put back
        // when the sysroot's own text ends in one, or when nothing is left.
        if (sysroot.dir != "/" && inside.starts_with(sysroot.dir)) {
            inside.erase(0, sysroot.dir.size());
            if (inside.empty() || inside.front() != '/') inside = util::concat({"/", inside});
        }
        const DirListing* saved = listings ? listings->saved(dir.path, dir.fd.get()) : nullptr;
        std::vector<DirListing::Archive> found;
        if (saved != nullptr) {
            // A saved listing holds every package's archives.
            std::ranges::copy_if(saved->archives, std::back_inserter(found),
                                 [&](const auto& entry) { return can_be_of(entry.file, names); });
        } else {
            found = scan_cache_dir(dir.fd.get(), &names).archives;
        }
        // By file name, so that the choice among equal versions does not
        // hang on the directory's order.
        std::ranges::sort(found, {}, &DirListing::Archive::file);
        for (auto& entry : found) {
            auto parsed = util::parse_package_filename(entry.file);
            // can_be_of lets "gtk-doc" files through when "gtk" is wanted; the name parsed from
            // the file settles it.
            if (!parsed || !names.contains(parsed->name)) continue;
            auto in = [&entry](const std::string& directory) {
                return util::concat({directory == "/" ? "" : directory, "/", entry.file});
            };
            archives.push_back({std::string(parsed->name), std::string(parsed->version),
                                std::string(parsed->arch), in(dir.path), in(inside), entry.size,
                                entry.has_signature});
        }
    }
    return archives;
}

// An archive for "any" or a configured architecture wins, even if one of another architecture
// comes earlier; failing that, the first of another architecture is returned, and nullptr when the
// version is not cached. The result points into `archives`, so it lasts only while that vector is
// unchanged.
const CachedArchive* pick_archive(const std::vector<CachedArchive>& archives,
                                  const alpm::PacmanConf& conf, const std::string& name,
                                  const std::string& version) {
    const CachedArchive* other = nullptr;
    for (const auto& archive : archives) {
        if (archive.name != name || archive.version != version) continue;
        if (archive.arch == "any" ||
            std::ranges::find(conf.architectures, archive.arch) != conf.architectures.end())
            return &archive;
        if (other == nullptr) other = &archive;
    }
    return other;
}

models::VersionsResponse package_versions(const util::Sysroot& sysroot,
                                          const alpm::PacmanConf& conf, const alpm::Handle& handle,
                                          db::SyncRepos& repos, const std::string& name,
                                          bool use_listings) {
    // Taken before the thread starts, so that `handle` is used by the calling thread alone.
    std::string local_dir = alpm::local_db_dir(handle);
    // Only files are read there: the cache directories and the local
    // database's entry names.
    auto files = std::async(std::launch::async, [&] {
        std::vector<models::ArchiveVersion> versions;
        for (auto& archive : find_cached_archives(sysroot, conf, {name}, use_listings)) {
            versions.push_back({std::move(archive.version), std::move(archive.path), archive.size,
                                archive.has_signature, std::move(archive.arch), std::nullopt});
        }
        return std::pair(db::installed_version(local_dir, name), std::move(versions));
    });
    models::VersionsResponse response;
    response.name = name;
    db::add_offered(response, repos, name);
    // Waits for the search and rethrows here whatever it threw. `response` is touched by the
    // calling thread only, so it needs no lock.
    auto [installed, versions] = files.get();
    response.installed_version = std::move(installed);
    db::add_cached_versions(response, std::move(versions));
    return response;
}

}  // namespace tessera::system

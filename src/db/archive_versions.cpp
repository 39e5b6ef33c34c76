/*
 * Gathers a package's versions from the local database's entry names, the sync repositories and
 * the cached archives. The installed version has to be in the response before add_cached_versions
 * runs, since each cached version is compared with it there.
 */
#include "db/archive_versions.hpp"

#include <algorithm>

#include "alpm/version.hpp"
#include "db/local_entries.hpp"

namespace tessera::db {

std::optional<std::string> installed_version(const std::string& local_dir,
                                             const std::string& name) {
    auto entry = find_local_entry(local_dir, name);
    if (!entry) return std::nullopt;
    return std::move(entry->version);
}

void add_offered(models::VersionsResponse& response, SyncRepos& repos, const std::string& name) {
    // When no repository holds the name, both fields stay as they were.
    if (auto found = repos.find_first(name)) {
        response.sync_version = std::string(found->second.version());
        response.sync_repository = found->first->name;
    }
}

void add_cached_versions(models::VersionsResponse& response,
                         std::vector<models::ArchiveVersion> versions) {
    std::ranges::stable_sort(versions, [](const auto& a, const auto& b) {
        return alpm::compare_versions(a.version, b.version) > 0;
    });
    for (auto& version : versions) {
        if (response.installed_version) {
            int order = alpm::compare_versions(version.version, *response.installed_version);
            // With 1.2-1 installed, a cached 1.10-1 is "newer": digits compare as numbers, not as
            // text.
            version.compared_to_installed = order < 0 ? "older" : order == 0 ? "same" : "newer";
        }
    }
    response.versions = std::move(versions);
}

}  // namespace tessera::db

/*
 * Takes the installed packages as a map from name to version and compares two such maps in one
 * pass. The pass relies on std::map keeping both sides sorted by name.
 */
#include "transaction/installed.hpp"

#include "alpm/handle.hpp"

namespace tessera::transaction {

InstalledVersions installed_versions(const util::Sysroot& sysroot, const alpm::PacmanConf& conf) {
    InstalledVersions versions;
    auto handle =
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt});
    if (!handle) return versions;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle->local_db()))) {
        versions.emplace(alpm_pkg_get_name(pkg), alpm_pkg_get_version(pkg));
    }
    return versions;
}

std::vector<VersionChange> version_changes(const InstalledVersions& before,
                                           const InstalledVersions& after) {
    std::vector<VersionChange> changes;
    auto old = before.begin();
    auto now = after.begin();
    // From {a 1, b 1} to {b 2, c 1}: a sorts before b and is reported removed, b is on both sides
    // and goes from 1 to 2, then c is left over and reported as installed.
    while (old != before.end() || now != after.end()) {
        // The end tests come first so that neither iterator is dereferenced at its end.
        if (now == after.end() || (old != before.end() && old->first < now->first)) {
            changes.push_back({old->first, old->second, std::nullopt});
            ++old;
        } else if (old == before.end() || now->first < old->first) {
            changes.push_back({now->first, std::nullopt, now->second});
            ++now;
        } else {
            if (old->second != now->second)
                changes.push_back({now->first, old->second, now->second});
            ++old;
            ++now;
        }
    }
    return changes;
}

}  // namespace tessera::transaction

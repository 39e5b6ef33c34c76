/*
 * Finds which installed package a path belongs to, through libalpm's package cache of the local
 * database. One function gathers the backup entries into a map in a single pass; the other asks
 * the packages' file lists about given paths and stops once each has an owner. In both, the first
 * package asked that lists a path keeps it.
 */
#include "db/package_files.hpp"

#include <algorithm>

namespace tessera::db {

std::unordered_map<std::string, std::string> backup_owners(const alpm::Handle& handle) {
    std::unordered_map<std::string, std::string> owners;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        for (auto* backup : alpm::BorrowedList<alpm_backup_t>(alpm_pkg_get_backup(pkg)))
            owners.try_emplace(backup->name, alpm_pkg_get_name(pkg));
    }
    return owners;
}

std::vector<std::optional<FileOwner>> file_owners(const alpm::Handle& handle,
                                                  const std::vector<std::string>& paths,
                                                  std::string_view asked_first) {
    std::vector<std::optional<FileOwner>> owners(paths.size());
    if (paths.empty()) return owners;
    std::vector<alpm_pkg_t*> candidates;
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db())))
        candidates.push_back(pkg);
    if (!asked_first.empty()) {
        // The partition is stable, so both groups keep the cache's order. It tests a prefix:
        // "linux" also moves "linux-headers" ahead.
        std::stable_partition(candidates.begin(), candidates.end(), [&](alpm_pkg_t* pkg) {
            return std::string_view(alpm_pkg_get_name(pkg)).starts_with(asked_first);
        });
    }
    // Counts the paths still without owner: of three, if the first package holds two, later ones
    // are asked only for the third.
    size_t unowned = paths.size();
    for (alpm_pkg_t* pkg : candidates) {
        if (unowned == 0) break;
        alpm_filelist_t* files = alpm_pkg_get_files(pkg);
        for (size_t i = 0; i < paths.size(); ++i) {
            if (owners[i] || alpm_filelist_contains(files, paths[i].c_str()) == nullptr) continue;
            owners[i] = FileOwner{alpm_pkg_get_name(pkg), alpm_pkg_get_version(pkg)};
            --unowned;
        }
    }
    return owners;
}

}  // namespace tessera::db

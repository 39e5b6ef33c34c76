/*
 * Finds configuration files left beside their originals under the root, such as .pacnew files, and
 * reports for each whether it differs from its original and which package the original belongs to.
 * Candidates come from two sources, the backup lists of the installed packages and walk_etc, and
 * meet in one map keyed by relative path, so each is reported once and in path order. Owners are
 * looked up among the backup paths first; only originals not found there are searched for in the
 * packages' file lists.
 */
#include "db/config_files.hpp"

#include <sys/stat.h>

#include <map>
#include <unordered_map>

#include "alpm/handle.hpp"
#include "system/etc_leftovers.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

namespace {

// A path that already ends in '/' is unchanged, and an empty one becomes "/".
std::string with_slash(std::string path) {
    if (!path.ends_with('/')) path += '/';
    return path;
}

}  // namespace

util::Result<models::ConfigFilesResponse> find_config_files(const util::Sysroot& sysroot,
                                                            const alpm::PacmanConf& conf) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(sysroot, conf,
                                {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
    const std::string& root_dir = *conf.root_dir;
    system::Tree tree{
        sysroot, with_slash(root_dir),
        with_slash(
            util::resolve_in_root(sysroot, root_dir).value_or(util::under(sysroot, root_dir)))};

    alpm::BorrowedList<alpm_pkg_t> packages(alpm_db_get_pkgcache(handle.local_db()));
    // Backup path to the first package (by name) that lists it.
    std::unordered_map<std::string, const char*> backup_owner;
    std::map<std::string, system::Leftover> candidates;  // by relative path
    for (alpm_pkg_t* pkg : packages) {
        for (auto* backup : alpm::BorrowedList<alpm_backup_t>(alpm_pkg_get_backup(pkg))) {
            // The first package to list a path keeps it. A repeat is skipped, so its .pacnew is
            // looked up once.
            if (!backup_owner.emplace(backup->name, alpm_pkg_get_name(pkg)).second) continue;
            std::string pacnew = std::string(backup->name) + ".pacnew";
            if (auto st = system::stat_at(tree, pacnew); st && S_ISREG(st->st_mode))
                candidates.emplace(pacnew, *system::leftover_of(pacnew));
        }
    }
    system::EtcLeftovers walk = system::walk_etc(tree);
    // merge takes over only paths not yet present, so a .pacnew found both ways keeps the entry
    // made above.
    candidates.merge(walk.found);

    models::ConfigFilesResponse response;
    response.warnings = std::move(walk.warnings);
    std::vector<std::pair<std::string, size_t>> unowned;  // original, index in files
    for (const auto& [relative, leftover] : candidates) {
        auto st = system::stat_at(tree, relative);
        if (!st || !S_ISREG(st->st_mode)) continue;
        // With a 7-character suffix, "etc/pacman.conf.pacnew" (22 characters) gives
        // "etc/pacman.conf" (15).
        std::string original = relative.substr(0, relative.size() - leftover.suffix_size);
        models::ConfigFile file;
        file.path = tree.show(relative);
        file.kind = leftover.kind;
        file.original = tree.show(original);
        file.original_exists = system::stat_at(tree, original).has_value();
        file.modified = st->st_mtim.tv_sec;
        file.size = st->st_size;
        if (file.original_exists) file.differs = system::differs(tree, relative, original);
        // The index noted for an unowned original is the place this record takes at the push_back
        // below, so it must be read before that call.
        if (auto owner = backup_owner.find(original); owner != backup_owner.end())
            file.owner = owner->second;
        else
            unowned.emplace_back(std::move(original), response.files.size());
        response.files.push_back(std::move(file));
    }
    // Originals that no backup list names may still be a package's file.
    if (!unowned.empty()) {
        // An owner once set is not replaced, so the first package in cache order that holds the
        // path wins.
        for (alpm_pkg_t* pkg : packages) {
            alpm_filelist_t* files = alpm_pkg_get_files(pkg);
            for (const auto& [original, index] : unowned) {
                auto& owner = response.files[index].owner;
                if (!owner && alpm_filelist_contains(files, original.c_str()) != nullptr)
                    owner = alpm_pkg_get_name(pkg);
            }
        }
    }
    response.total = response.files.size();
    return response;
}

}  // namespace tessera::db

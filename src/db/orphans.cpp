#include "db/orphans.hpp"

#include "alpm/handle.hpp"
#include "alpm/package.hpp"
#include "db/repo_map.hpp"
#include "db/requirements.hpp"
#include "models/package.hpp"

namespace tessera::db {

namespace {

bool is_orphan(alpm_pkg_t* pkg, const RequirementIndex& requirements) {
    return alpm_pkg_get_reason(pkg) == ALPM_PKG_REASON_DEPEND && !requirements.is_required(pkg);
}

models::OrphanPackage to_record(alpm_pkg_t* pkg, const RepoMap& repo_map) {
    auto repo = repo_map.find(alpm_pkg_get_name(pkg));
    return models::OrphanPackage{
        .name = alpm_pkg_get_name(pkg),
        .version = alpm_pkg_get_version(pkg),
        .description = alpm::optional_text(alpm_pkg_get_desc(pkg)),
        .installed_size = alpm::installed_size(pkg),
        .install_date = alpm::install_date(pkg),
        .repository = repo != repo_map.end() ? std::optional(repo->second) : std::nullopt,
    };
}

}  // namespace

models::OrphanResponse list_orphans(const alpm::Handle& handle, SyncRepos& repos) {
    RequirementIndex requirements(handle);
    std::vector<alpm_pkg_t*> orphans;
    std::vector<std::string_view> names;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        if (!is_orphan(pkg, requirements)) continue;
        orphans.push_back(pkg);
        names.emplace_back(alpm_pkg_get_name(pkg));
    }
    // Only the orphans' repositories are looked up: the sync databases are
    // read only as far as they need to be.
    auto repo_map = map_repos(repos, names);

    models::OrphanResponse response;
    for (alpm_pkg_t* pkg : orphans) {
        response.orphans.push_back(to_record(pkg, repo_map));
        response.total_size += response.orphans.back().installed_size;
    }
    return response;
}

}  // namespace tessera::db

#include "db/orphans.hpp"

#include <algorithm>

#include "db/repo_map.hpp"
#include "db/requirements.hpp"

namespace tessera::db {

namespace {

bool is_orphan(const PackageView& pkg, const RequirementIndex& requirements) {
    return pkg.number(NumberField::Reason) == ALPM_PKG_REASON_DEPEND &&
           !requirements.is_required(pkg);
}

models::OrphanPackage to_record(const PackageView& pkg, const RepoMap& repo_map) {
    auto repo = repo_map.find(std::string(pkg.name()));
    return models::OrphanPackage{
        .name = std::string(pkg.name()),
        .version = std::string(pkg.version()),
        .description = owned_text(pkg, TextField::Desc),
        .installed_size = pkg.number(NumberField::ISize),
        .install_date = install_date(pkg),
        .repository = repo != repo_map.end() ? std::optional(repo->second) : std::nullopt,
    };
}

}  // namespace

util::Result<models::OrphanResponse> list_orphans(SyncRepos& repos, const LocalPackages& local) {
    // The databases whose indexes must be built are read while the local
    // packages are: after a refresh the first call then waits for the
    // slower of the two, not for both in turn.
    repos.prefetch_stale();
    TRY(local.read());
    RequirementIndex requirements(local);
    std::vector<PackageView> orphans;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < local.size(); ++i) {
        PackageView pkg = local.at(i);
        if (!is_orphan(pkg, requirements)) continue;
        orphans.push_back(pkg);
        names.emplace_back(pkg.name());
    }
    // Only the orphans' repositories are looked up: the current indexes
    // are opened only as far as they need to be.
    auto repo_map = map_repos(repos, names);

    models::OrphanResponse response;
    // The repositories looked at are those before the last one that gave an
    // orphan its repository, or all of them when one has none: a warning
    // only of those, whose packages could have changed the answer.
    size_t looked_at = 0;
    for (const PackageView& pkg : orphans) {
        response.orphans.push_back(to_record(pkg, repo_map));
        response.total_size += response.orphans.back().installed_size;
        const auto& repo = response.orphans.back().repository;
        auto position = repo ? repos.position_of(*repo) : util::Result<size_t>(repos.size());
        looked_at = std::max(looked_at, position.value_or(repos.size()));
    }
    for (size_t i = 0; i < looked_at; ++i) {
        if (const SyncRepo& repo = repos[i]; repo.warning)
            response.warnings.push_back(*repo.warning);
    }
    return response;
}

}  // namespace tessera::db

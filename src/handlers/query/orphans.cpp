#include "handlers/query/orphans.hpp"

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/repo_map.hpp"
#include "db/requirements.hpp"
#include "handlers/respond.hpp"
#include "models/package.hpp"

namespace tessera::handlers::query {

namespace {

bool is_orphan(const db::PackageView& pkg, const db::RequirementIndex& requirements) {
    return pkg.number(db::NumberField::Reason) == ALPM_PKG_REASON_DEPEND &&
           !requirements.is_required(pkg);
}

models::OrphanPackage to_record(const db::PackageView& pkg, const db::RepoMap& repo_map) {
    auto repo = repo_map.find(std::string(pkg.name()));
    return models::OrphanPackage{
        .name = std::string(pkg.name()),
        .version = std::string(pkg.version()),
        .description = db::owned_text(pkg, db::TextField::Desc),
        .installed_size = pkg.number(db::NumberField::ISize),
        .install_date = db::install_date(pkg),
        .repository = repo != repo_map.end() ? std::optional(repo->second) : std::nullopt,
    };
}

}  // namespace

util::Status list_orphans(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));

    db::RequirementIndex requirements(local);
    std::vector<db::PackageView> orphans;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < local.size(); ++i) {
        db::PackageView pkg = local.at(i);
        if (!is_orphan(pkg, requirements)) continue;
        orphans.push_back(pkg);
        names.emplace_back(pkg.name());
    }
    // Only the orphans' repositories are looked up: the sync databases are
    // read only as far as they need to be.
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    auto repo_map = db::map_repos(repos, names);

    models::OrphanResponse response;
    for (const db::PackageView& pkg : orphans) {
        response.orphans.push_back(to_record(pkg, repo_map));
        response.total_size += response.orphans.back().installed_size;
    }
    return respond(response);
}

}  // namespace tessera::handlers::query

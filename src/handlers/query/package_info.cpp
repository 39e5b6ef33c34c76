#include "handlers/query/package_info.hpp"

#include <fmt/format.h>

#include "alpm/handle.hpp"
#include "alpm/reason.hpp"
#include "db/local_index.hpp"
#include "db/repo_map.hpp"
#include "handlers/respond.hpp"
#include "models/package.hpp"

namespace tessera::handlers::query {

namespace {

std::vector<std::string> owned_texts(const db::PackageView& package, db::ListField list) {
    auto views = package.list(list);
    return std::vector<std::string>(views.begin(), views.end());
}

// The words of pacman -Qi's "Validated By" line, one per flag set.
std::vector<std::string> validation_words(int flags) {
    if (flags == ALPM_PKG_VALIDATION_UNKNOWN) return {"Unknown"};
    std::vector<std::string> words;
    if (flags & ALPM_PKG_VALIDATION_NONE) words.emplace_back("None");
    if (flags & ALPM_PKG_VALIDATION_MD5SUM) words.emplace_back("MD5 Sum");
    if (flags & ALPM_PKG_VALIDATION_SHA256SUM) words.emplace_back("SHA-256 Sum");
    if (flags & ALPM_PKG_VALIDATION_SIGNATURE) words.emplace_back("Signature");
    return words;
}

}  // namespace

util::Status local_package_info(const Context& context, const LocalInfoParams& params) {
    const std::string& name = params.name;
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    auto pkg = local.find(name);
    if (!pkg) {
        return std::unexpected(util::make_error(fmt::format("Package '{}' is not installed", name),
                                                db::not_installed_reason(handle, name)));
    }
    models::PackageDetails d;
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    d.repository = db::find_package_repo(repos, name);
    // Dependencies as libalpm's alpm_dep_compute_string writes them:
    // "glibc>=2.38", "python: for the scripts".
    d.name = std::string(pkg->name());
    d.version = std::string(pkg->version());
    d.description = db::owned_text(*pkg, db::TextField::Desc);
    d.url = db::owned_text(*pkg, db::TextField::Url);
    d.licenses = owned_texts(*pkg, db::ListField::Licenses);
    d.groups = owned_texts(*pkg, db::ListField::Groups);
    d.provides = owned_texts(*pkg, db::ListField::Provides);
    d.depends = owned_texts(*pkg, db::ListField::Depends);
    d.optdepends = owned_texts(*pkg, db::ListField::OptDepends);
    d.conflicts = owned_texts(*pkg, db::ListField::Conflicts);
    d.replaces = owned_texts(*pkg, db::ListField::Replaces);
    d.installed_size = pkg->number(db::NumberField::ISize);
    d.packager = db::owned_text(*pkg, db::TextField::Packager);
    d.architecture = db::owned_text(*pkg, db::TextField::Arch);
    d.build_date = pkg->number(db::NumberField::BuildDate);
    d.install_date = db::install_date(*pkg);
    d.reason =
        alpm::reason_to_string(static_cast<alpm_pkgreason_t>(pkg->number(db::NumberField::Reason)));
    d.validation = validation_words(static_cast<int>(pkg->number(db::NumberField::Validation)));
    return respond(d);
}

util::Status sync_package_info(const Context& context, const SyncInfoParams& params) {
    const std::string& name = params.name;
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    // The databases are read only up to the one that answers.
    std::optional<std::pair<const db::SyncRepo*, db::PackageView>> found;
    if (params.repo) {
        for (size_t i = 0; i < repos.size(); ++i) {
            const db::SyncRepo& repo = repos[i];
            if (repo.name != *params.repo) continue;
            if (auto package = repo.usable() ? repo.index->find(name) : std::nullopt)
                found.emplace(&repo, *package);
            break;
        }
    } else {
        found = repos.find_first(name);
    }
    if (!found) {
        return std::unexpected(util::make_error(
            fmt::format("Package '{}' was not found in the sync repositories", name)));
    }
    const auto& [repo, package] = *found;
    auto text = [&package](db::TextField field) { return db::owned_text(package, field); };
    auto texts = [&package](db::ListField list) { return owned_texts(package, list); };
    // Dependencies as the database writes them, which is what libalpm's
    // alpm_dep_compute_string gives back for each.
    return respond(models::SyncPackageDetails{
        .name = std::string(package.name()),
        .version = std::string(package.version()),
        .description = text(db::TextField::Desc),
        .url = text(db::TextField::Url),
        .licenses = texts(db::ListField::Licenses),
        .groups = texts(db::ListField::Groups),
        .provides = texts(db::ListField::Provides),
        .depends = texts(db::ListField::Depends),
        .optdepends = texts(db::ListField::OptDepends),
        .conflicts = texts(db::ListField::Conflicts),
        .replaces = texts(db::ListField::Replaces),
        .download_size = db::download_size(handle, package),
        .installed_size = package.number(db::NumberField::ISize),
        .packager = text(db::TextField::Packager),
        .architecture = text(db::TextField::Arch),
        .build_date = package.number(db::NumberField::BuildDate),
        .repository = repo->name,
    });
}

}  // namespace tessera::handlers::query

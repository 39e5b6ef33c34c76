#include "db/package_details.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "alpm/handle.hpp"
#include "alpm/package.hpp"
#include "alpm/reason.hpp"
#include "db/repo_map.hpp"
#include "models/package.hpp"

namespace tessera::db {

namespace {

std::vector<std::string> texts(const alpm_list_t* list) {
    std::vector<std::string> out;
    for (const char* text : alpm::BorrowedList<const char>(list)) out.emplace_back(text);
    return out;
}

// Each dependency as libalpm writes it: "glibc>=2.38", "python: for the scripts".
std::vector<std::string> dependency_texts(const alpm_list_t* list) {
    std::vector<std::string> out;
    for (alpm_depend_t* dep : alpm::BorrowedList<alpm_depend_t>(list)) {
        if (auto text = alpm::dependency_text(dep)) out.push_back(std::move(*text));
    }
    return out;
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

void fill_common(models::PackageDetails& d, alpm_pkg_t* pkg) {
    d.name = alpm_pkg_get_name(pkg);
    d.version = alpm_pkg_get_version(pkg);
    d.description = alpm::optional_text(alpm_pkg_get_desc(pkg));
    d.url = alpm::optional_text(alpm_pkg_get_url(pkg));
    d.licenses = texts(alpm_pkg_get_licenses(pkg));
    d.groups = texts(alpm_pkg_get_groups(pkg));
    d.provides = dependency_texts(alpm_pkg_get_provides(pkg));
    d.depends = dependency_texts(alpm_pkg_get_depends(pkg));
    d.optdepends = dependency_texts(alpm_pkg_get_optdepends(pkg));
    d.conflicts = dependency_texts(alpm_pkg_get_conflicts(pkg));
    d.replaces = dependency_texts(alpm_pkg_get_replaces(pkg));
    d.installed_size = alpm::installed_size(pkg);
    d.packager = alpm::optional_text(alpm_pkg_get_packager(pkg));
    d.architecture = alpm::optional_text(alpm_pkg_get_arch(pkg));
    d.build_date = alpm_pkg_get_builddate(pkg);
}

}  // namespace

util::Result<models::PackageDetails> local_package_details(const alpm::Handle& handle,
                                                           SyncRepos& repos,
                                                           const std::string& name) {
    alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), name.c_str());
    if (pkg == nullptr) {
        return std::unexpected(util::make_error(fmt::format("Package '{}' is not installed", name),
                                                std::string(alpm::last_error(handle))));
    }
    models::PackageDetails details;
    details.repository = find_package_repo(repos, name);
    fill_common(details, pkg);
    details.install_date = alpm::install_date(pkg);
    details.reason = alpm::reason_to_string(alpm_pkg_get_reason(pkg));
    details.validation = validation_words(alpm_pkg_get_validation(pkg));
    return details;
}

util::Result<models::SyncPackageDetails> sync_package_details(
    const alpm::Handle& handle, SyncRepos& repos, const std::string& name,
    const std::optional<std::string>& repo_name) {
    // The databases are read only up to the one that answers.
    std::optional<std::pair<const SyncRepo*, PackageView>> found;
    if (repo_name) {
        // An unknown name finds nothing, as a name the database lacks.
        if (auto position = repos.position_of(*repo_name)) {
            const SyncRepo& repo = repos[*position];
            if (auto package = repo.usable() ? repo.index->find(name) : std::nullopt)
                found.emplace(&repo, *package);
        }
    } else {
        found = repos.find_first(name);
    }
    if (!found) {
        return std::unexpected(util::make_error(
            fmt::format("Package '{}' was not found in the sync repositories", name)));
    }
    const auto& [repo, package] = *found;
    auto text = [&package](TextField field) -> std::optional<std::string> {
        if (auto value = package.text(field)) return std::string(*value);
        return std::nullopt;
    };
    auto texts = [&package](ListField list) {
        auto views = package.list(list);
        return std::vector<std::string>(views.begin(), views.end());
    };
    // Dependencies as the database writes them, which is what libalpm's
    // alpm_dep_compute_string gives back for each.
    return models::SyncPackageDetails{
        .name = std::string(package.name()),
        .version = std::string(package.version()),
        .description = text(TextField::Desc),
        .url = text(TextField::Url),
        .licenses = texts(ListField::Licenses),
        .groups = texts(ListField::Groups),
        .provides = texts(ListField::Provides),
        .depends = texts(ListField::Depends),
        .optdepends = texts(ListField::OptDepends),
        .conflicts = texts(ListField::Conflicts),
        .replaces = texts(ListField::Replaces),
        .download_size = download_size(handle, package),
        .installed_size = package.number(NumberField::ISize),
        .packager = text(TextField::Packager),
        .architecture = text(TextField::Arch),
        .build_date = package.number(NumberField::BuildDate),
        .repository = repo->name,
    };
}

}  // namespace tessera::db

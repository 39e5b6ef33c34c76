/*
 * Answers a query for one package by its exact name, from the local database or from the sync
 * databases, and copies what it finds into a record that owns its strings. Both lookups end in a
 * PackageView, whose texts the helpers here copy. The local answer adds what the entry alone can't
 * tell: the repository that holds the name and the packages that need it. A name not found is an
 * error, while an unusable repository gives only a warning, or a cause added to the sync lookup's
 * error.
 */
#include "db/package_details.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "alpm/handle.hpp"
#include "alpm/package.hpp"
#include "alpm/reason.hpp"
#include "db/repo_map.hpp"
#include "db/requirements.hpp"
#include "models/package.hpp"
#include "util/package_name.hpp"

namespace tessera::db {

namespace {

// The list gives views that borrow the package's text, so each one is copied into a string the
// record can keep.
std::vector<std::string> owned_texts(const PackageView& package, ListField list) {
    auto views = package.list(list);
    return std::vector<std::string>(views.begin(), views.end());
}

// The words of pacman -Qi's "Validated By" line, one per flag set.
std::vector<std::string> validation_words(int flags) {
    // This value is zero in libalpm: no bit test could find it, so the whole number is compared.
    if (flags == ALPM_PKG_VALIDATION_UNKNOWN) return {"Unknown"};
    std::vector<std::string> words;
    // Flags combine, and the words keep this order: MD5SUM | SIGNATURE gives "MD5 Sum",
    // "Signature". A bit not tested here adds no word.
    if (flags & ALPM_PKG_VALIDATION_NONE) words.emplace_back("None");
    if (flags & ALPM_PKG_VALIDATION_MD5SUM) words.emplace_back("MD5 Sum");
    if (flags & ALPM_PKG_VALIDATION_SHA256SUM) words.emplace_back("SHA-256 Sum");
    if (flags & ALPM_PKG_VALIDATION_SIGNATURE) words.emplace_back("Signature");
    return words;
}

}  // namespace

util::Result<models::PackageDetails> local_package_details(Repositories& read,
                                                           const LocalPackages& local,
                                                           const std::string& name) {
    // The name is checked before the databases are searched, and a failed read ends the call on
    // the next line, so "not installed" is reported only after the local database was read.
    TRY(util::check_package_name(name));
    TRY(local.read());
    auto pkg = local.find(name);
    if (!pkg) {
        return std::unexpected(util::make_error(fmt::format("Package '{}' is not installed", name),
                                                not_installed_reason()));
    }
    models::PackageDetails d;
    // A repository that holds nothing may hold this package: its warning
    // tells a null `repository` from a foreign package.
    d.repository = find_package_repo(read.repos, name);
    d.warnings = read.warnings;
    // Dependencies as libalpm's alpm_dep_compute_string writes them:
    // "glibc>=2.38", "python: for the scripts".
    d.name = std::string(pkg->name());
    d.version = std::string(pkg->version());
    d.description = owned_text(*pkg, TextField::Desc);
    d.url = owned_text(*pkg, TextField::Url);
    d.licenses = owned_texts(*pkg, ListField::Licenses);
    d.groups = owned_texts(*pkg, ListField::Groups);
    d.provides = owned_texts(*pkg, ListField::Provides);
    d.depends = owned_texts(*pkg, ListField::Depends);
    d.optdepends = owned_texts(*pkg, ListField::OptDepends);
    d.conflicts = owned_texts(*pkg, ListField::Conflicts);
    d.replaces = owned_texts(*pkg, ListField::Replaces);
    d.installed_size = pkg->number(NumberField::ISize);
    d.packager = owned_text(*pkg, TextField::Packager);
    d.architecture = owned_text(*pkg, TextField::Arch);
    d.build_date = pkg->number(NumberField::BuildDate);
    d.install_date = install_date(*pkg);
    d.reason =
        alpm::reason_to_string(static_cast<alpm_pkgreason_t>(pkg->number(NumberField::Reason)));
    d.validation = validation_words(static_cast<int>(pkg->number(NumberField::Validation)));
    // Who needs it, over the whole local database, as pacman -Qi gives it.
    d.required_by = requiring_packages(local, *pkg, ListField::Depends);
    // The same scan over the other list: a package that names this one in both lists appears in
    // both fields.
    d.optional_for = requiring_packages(local, *pkg, ListField::OptDepends);
    return d;
}

util::Result<models::SyncPackageDetails> sync_package_details(
    const alpm::Handle& handle, Repositories& read, const std::string& name,
    const std::optional<std::string>& repo_name) {
    SyncRepos& repos = read.repos;
    std::optional<std::pair<const SyncRepo*, PackageView>> found;
    // The repositories it may sit in that hold nothing, for the error.
    std::vector<std::string> unread;
    // With a repository named, only that one is searched, even if another holds the package;
    // without one, the first repository that has the name answers.
    if (repo_name) {
        // An unknown name finds nothing, as a name the database lacks.
        if (auto position = repos.position_of(*repo_name)) {
            const SyncRepo& repo = repos[*position];
            // An unusable repository isn't searched: its warning is kept for the error, and the
            // test on the next line keeps its index from being touched.
            if (!repo.usable()) unread.push_back(*repo.warning);
            if (auto package = repo.usable() ? repo.index->find(name) : std::nullopt)
                found.emplace(&repo, *package);
        }
    } else {
        found = repos.find_first(name);
        unread = read.warnings;
    }
    if (!found) {
        util::Error error = util::make_error(
            fmt::format("Package '{}' was not found in the sync repositories", name));
        // Two unread repositories add two causes; an unknown repository name adds none, as it
        // leaves `unread` empty.
        for (const auto& warning : unread)
            error.causes.push_back("it may be in a repository that could not be read: " + warning);
        return std::unexpected(std::move(error));
    }
    // `repo` points at an entry of `repos`, which must stay in place until the record is built.
    const auto& [repo, package] = *found;
    auto text = [&package](TextField field) { return owned_text(package, field); };
    auto texts = [&package](ListField list) { return owned_texts(package, list); };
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
        .warnings = read.warnings,
    };
}

}  // namespace tessera::db

#include "handlers/query/package_info.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "alpm/handle.hpp"
#include "alpm/package.hpp"
#include "alpm/reason.hpp"
#include "db/repo_map.hpp"
#include "handlers/respond.hpp"
#include "models/package.hpp"

namespace tessera::handlers::query {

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
        std::unique_ptr<char, decltype(&std::free)> text(alpm_dep_compute_string(dep), &std::free);
        if (text) out.emplace_back(text.get());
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

// The fields both detail records share, by the same names.
template <class Details>
void fill_common(Details& d, alpm_pkg_t* pkg) {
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

util::Status local_package_info(const Context& context, const LocalInfoParams& params) {
    const std::string& name = params.name;
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), name.c_str());
    if (pkg == nullptr) {
        return std::unexpected(util::make_error(fmt::format("Package '{}' is not installed", name),
                                                std::string(alpm::last_error(handle))));
    }
    models::PackageDetails details;
    details.repository = db::find_package_repo(handle, name);
    fill_common(details, pkg);
    details.install_date = alpm::install_date(pkg);
    details.reason = alpm::reason_to_string(alpm_pkg_get_reason(pkg));
    details.validation = validation_words(alpm_pkg_get_validation(pkg));
    return respond(details);
}

util::Status sync_package_info(const Context& context, const SyncInfoParams& params) {
    const std::string& name = params.name;
    const std::optional<std::string>& repo = params.repo;
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    // libalpm loads a sync database when first asked, so the walk reads the
    // databases only up to the one that answers.
    alpm_pkg_t* found = nullptr;
    alpm_db_t* found_in = nullptr;
    for (alpm_db_t* db : handle.sync_dbs()) {
        if (repo && *repo != alpm_db_get_name(db)) continue;
        found = alpm_db_get_pkg(db, name.c_str());
        found_in = db;
        if (found != nullptr || repo) break;
    }
    if (found == nullptr) {
        return std::unexpected(util::make_error(
            fmt::format("Package '{}' was not found in the sync repositories", name)));
    }
    models::SyncPackageDetails details;
    fill_common(details, found);
    details.download_size = alpm_pkg_download_size(found);
    details.repository = alpm_db_get_name(found_in);
    return respond(details);
}

}  // namespace tessera::handlers::query

#include "db/installed_list.hpp"

#include <cstring>
#include <set>

#include "alpm/handle.hpp"
#include "alpm/package.hpp"
#include "alpm/reason.hpp"
#include "db/repo_map.hpp"
#include "models/package.hpp"
#include "util/page.hpp"
#include "util/sort.hpp"
#include "util/text.hpp"

namespace tessera::db {

namespace {

constexpr const char* FOREIGN_REPO = "user";

struct Entry {
    alpm_pkg_t* pkg;
    std::optional<std::string> repository;
};

struct Accumulator {
    std::vector<Entry> filtered;
    std::set<std::string> repo_set;
    uint64_t total_explicit = 0;
    uint64_t total_dependency = 0;
};

// What the per-package step may read besides the package and the accumulator.
struct PassInputs {
    const RepoMap& repo_map;
    const std::optional<std::string>& search_lower;
    const std::optional<std::string>& repo_filter;
    std::optional<alpm_pkgreason_t> filter_reason;
};

std::optional<alpm_pkgreason_t> reason_for_word(const std::string& word) {
    if (word == "explicit") return ALPM_PKG_REASON_EXPLICIT;
    if (word == "dependency") return ALPM_PKG_REASON_DEPEND;
    return std::nullopt;
}

bool matches_search(alpm_pkg_t* pkg, const std::string& search_lower) {
    if (util::contains_lowered(alpm_pkg_get_name(pkg), search_lower)) return true;
    const char* desc = alpm_pkg_get_desc(pkg);
    return desc != nullptr && util::contains_lowered(desc, search_lower);
}

void step(Accumulator& acc, alpm_pkg_t* pkg, const PassInputs& in) {
    const char* name = alpm_pkg_get_name(pkg);
    auto found = in.repo_map.find(name);
    const std::string* repo = found != in.repo_map.end() ? &found->second : nullptr;

    // Gathered before any filter, so the page's repository menu never shrinks.
    if (repo != nullptr)
        acc.repo_set.insert(*repo);
    else
        acc.repo_set.insert(FOREIGN_REPO);

    if (in.repo_filter) {
        bool selected = *in.repo_filter == FOREIGN_REPO
                            ? repo == nullptr
                            : repo != nullptr && *repo == *in.repo_filter;
        if (!selected) return;
    }
    if (in.search_lower && !matches_search(pkg, *in.search_lower)) return;

    // Counted before the reason filter, so both counts add up to the matches
    // of the other filters.
    alpm_pkgreason_t reason = alpm_pkg_get_reason(pkg);
    if (reason == ALPM_PKG_REASON_DEPEND)
        ++acc.total_dependency;
    else
        ++acc.total_explicit;

    if (in.filter_reason && *in.filter_reason != reason) return;
    acc.filtered.push_back(Entry{pkg, repo != nullptr ? std::optional(*repo) : std::nullopt});
}

bool name_less(const Entry& a, const Entry& b) {
    return std::strcmp(alpm_pkg_get_name(a.pkg), alpm_pkg_get_name(b.pkg)) < 0;
}

bool size_less(const Entry& a, const Entry& b) {
    auto sa = alpm_pkg_get_isize(a.pkg);
    auto sb = alpm_pkg_get_isize(b.pkg);
    return sa != sb ? sa < sb : name_less(a, b);
}

bool reason_less(const Entry& a, const Entry& b) {
    auto ra = alpm_pkg_get_reason(a.pkg);
    auto rb = alpm_pkg_get_reason(b.pkg);
    return ra != rb ? ra < rb : name_less(a, b);
}

models::Package to_record(const Entry& entry) {
    return models::Package{
        .name = alpm_pkg_get_name(entry.pkg),
        .version = alpm_pkg_get_version(entry.pkg),
        .description = alpm::optional_text(alpm_pkg_get_desc(entry.pkg)),
        .installed_size = alpm::installed_size(entry.pkg),
        .install_date = alpm::install_date(entry.pkg),
        .reason = alpm::reason_to_string(alpm_pkg_get_reason(entry.pkg)),
        .repository = entry.repository,
    };
}

}  // namespace

util::Result<models::PackageListResponse> list_installed(const alpm::Handle& handle,
                                                         SyncRepos& repos,
                                                         const InstalledQuery& params) {
    alpm_db_t* local_db = handle.local_db();
    models::PackageListResponse response;
    auto repo_map = get_repo_map(handle, repos, &response.warnings);

    if (params.repo_filter && *params.repo_filter != FOREIGN_REPO)
        TRY(repos.position_of(*params.repo_filter, {FOREIGN_REPO}));

    std::optional<std::string> search_lower;
    if (params.search) search_lower = util::to_lower(*params.search);
    // A word that names no reason filters nothing, as an unknown sort key sorts nothing.
    std::optional<alpm_pkgreason_t> filter_reason;
    if (params.filter) filter_reason = reason_for_word(*params.filter);

    PassInputs inputs{*repo_map, search_lower, params.repo_filter, filter_reason};
    Accumulator acc;
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(local_db))) {
        step(acc, pkg, inputs);
    }
    util::sort_by_key<Entry>(acc.filtered, params.sort_by, params.sort_dir,
                             {{"name", name_less}, {"size", size_less}, {"reason", reason_less}});

    response.total = acc.filtered.size();
    response.total_explicit = acc.total_explicit;
    response.total_dependency = acc.total_dependency;
    for (const auto& entry : util::page_of(acc.filtered, params.offset, params.limit)) {
        response.packages.push_back(to_record(entry));
    }
    response.repositories.assign(acc.repo_set.begin(), acc.repo_set.end());
    return response;
}

}  // namespace tessera::db

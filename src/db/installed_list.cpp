/*
 * Answers a query for the installed packages with one page of records, totals and the repositories
 * to choose from. list_installed maps installed names to repositories, then passes each package
 * through step, which applies the filters in turn and gathers counts and matches in one
 * Accumulator. The matches are sorted, and only those on the requested page become records. The
 * order of the filters in step matters, because each count covers just the packages that got that
 * far.
 */
#include "db/installed_list.hpp"

#include <set>

#include "alpm/handle.hpp"
#include "alpm/reason.hpp"
#include "db/local_index.hpp"
#include "db/repo_map.hpp"
#include "models/package.hpp"
#include "util/page.hpp"
#include "util/sort.hpp"
#include "util/text.hpp"

namespace tessera::db {

namespace {

// Stands for packages found in no repository, both as a filter word and in the repository menu;
// their own records leave `repository` unset instead.
constexpr const char* FOREIGN_REPO = "user";

struct Entry {
    PackageView pkg;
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
    // These are references, so what they name must outlive the pass; list_installed keeps them as
    // locals or parameters.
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

alpm_pkgreason_t reason_of(const PackageView& pkg) {
    return static_cast<alpm_pkgreason_t>(pkg.number(NumberField::Reason));
}

// Expects the search text already lowered. The description is read only when the name does not
// match, and a package without one simply fails to match.
bool matches_search(const PackageView& pkg, const std::string& search_lower) {
    if (util::contains_lowered(pkg.name(), search_lower)) return true;
    auto desc = pkg.text(TextField::Desc);
    return desc && util::contains_lowered(*desc, search_lower);
}

void step(Accumulator& acc, const PackageView& pkg, const PassInputs& in) {
    auto found = in.repo_map.find(std::string(pkg.name()));
    const std::string* repo = found != in.repo_map.end() ? &found->second : nullptr;

    // Gathered before any filter, so the page's repository menu never shrinks.
    if (repo != nullptr)
        acc.repo_set.insert(*repo);
    else
        acc.repo_set.insert(FOREIGN_REPO);

    // "user" selects the packages with no repository; another word selects those mapped to exactly
    // that name, so a foreign package never passes it.
    if (in.repo_filter) {
        bool selected = *in.repo_filter == FOREIGN_REPO
                            ? repo == nullptr
                            : repo != nullptr && *repo == *in.repo_filter;
        if (!selected) return;
    }
    if (in.search_lower && !matches_search(pkg, *in.search_lower)) return;

    // Counted before the reason filter, so both counts add up to the matches
    // of the other filters.
    alpm_pkgreason_t reason = reason_of(pkg);
    // Whatever is not a dependency counts as explicit. With 30 explicit and 70 dependency matches
    // and the filter "explicit", the counts are 30 and 70 while the list holds 30.
    if (reason == ALPM_PKG_REASON_DEPEND)
        ++acc.total_dependency;
    else
        ++acc.total_explicit;

    if (in.filter_reason && *in.filter_reason != reason) return;
    acc.filtered.push_back(Entry{pkg, repo != nullptr ? std::optional(*repo) : std::nullopt});
}

bool name_less(const Entry& a, const Entry& b) { return a.pkg.name() < b.pkg.name(); }

// Equal sizes fall back to the name, so the order is settled and pages do not shift between calls.
bool size_less(const Entry& a, const Entry& b) {
    auto sa = a.pkg.number(NumberField::ISize);
    auto sb = b.pkg.number(NumberField::ISize);
    return sa != sb ? sa < sb : name_less(a, b);
}

// libalpm numbers explicit as 0 and dependency as 1, so explicit packages come first when
// ascending, by name within each reason.
bool reason_less(const Entry& a, const Entry& b) {
    auto ra = reason_of(a.pkg);
    auto rb = reason_of(b.pkg);
    return ra != rb ? ra < rb : name_less(a, b);
}

models::Package to_record(const Entry& entry) {
    return models::Package{
        .name = std::string(entry.pkg.name()),
        .version = std::string(entry.pkg.version()),
        .description = owned_text(entry.pkg, TextField::Desc),
        .installed_size = entry.pkg.number(NumberField::ISize),
        .install_date = install_date(entry.pkg),
        .reason = alpm::reason_to_string(reason_of(entry.pkg)),
        .repository = entry.repository,
    };
}

}  // namespace

util::Result<models::PackageListResponse> list_installed(Repositories& read,
                                                         const LocalPackages& local,
                                                         const InstalledQuery& params) {
    TRY(local.read());
    models::PackageListResponse response;
    response.warnings = read.warnings;
    auto repo_map = map_repos(read.repos, local.names());

    // An unknown repository name ends the query with an error rather than an empty list; "user"
    // skips the lookup because it is no configured repository.
    if (params.repo_filter && *params.repo_filter != FOREIGN_REPO)
        TRY(read.repos.position_of(*params.repo_filter, {FOREIGN_REPO}));

    // Lowered once here rather than for each package, and kept in a local because PassInputs only
    // refers to it.
    std::optional<std::string> search_lower;
    if (params.search) search_lower = util::to_lower(*params.search);
    // A word that names no reason filters nothing, as an unknown sort key sorts nothing.
    std::optional<alpm_pkgreason_t> filter_reason;
    if (params.filter) filter_reason = reason_for_word(*params.filter);

    PassInputs inputs{repo_map, search_lower, params.repo_filter, filter_reason};
    Accumulator acc;
    for (size_t i = 0; i < local.size(); ++i) step(acc, local.at(i), inputs);
    util::sort_by_key<Entry>(acc.filtered, params.sort_by, params.sort_dir,
                             {{"name", name_less}, {"size", size_less}, {"reason", reason_less}});

    // Taken before the page is cut, so 120 matches give a total of 120 however few records the
    // page holds.
    response.total = acc.filtered.size();
    response.total_explicit = acc.total_explicit;
    response.total_dependency = acc.total_dependency;
    for (const auto& entry : util::page_of(acc.filtered, params.offset, params.limit)) {
        response.packages.push_back(to_record(entry));
    }
    // The set makes the menu sorted and free of duplicates.
    response.repositories.assign(acc.repo_set.begin(), acc.repo_set.end());
    return response;
}

}  // namespace tessera::db

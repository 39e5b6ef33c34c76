/*
 * Scans the usable sync repositories for packages whose name or description contains the lowered
 * query, looks each match up among the local packages, and turns one sorted page of matches into a
 * response. The hits are views into the repositories' indexes, so sorting copies no texts and
 * strings are made only for the page. The local packages must be read first, since each match's
 * installed state comes from them.
 */
#include "db/search.hpp"

#include <set>

#include "models/package.hpp"
#include "util/page.hpp"
#include "util/sort.hpp"
#include "util/text.hpp"

namespace tessera::db {

namespace {

// A kept hit, as views into the indexes: only the page is copied out. The
// position of its repository breaks ties by repository order.
struct Hit {
    PackageView package;
    std::string_view name;
    const SyncRepo* repo;
    size_t repo_index;
    std::optional<PackageView> local;

    bool installed() const { return local.has_value(); }
    models::SearchResult result() const {
        auto desc = package.text(TextField::Desc);
        return models::SearchResult{
            .name = std::string(name),
            .version = std::string(package.version()),
            .description = desc ? std::optional<std::string>(*desc) : std::nullopt,
            .repository = repo->name,
            .installed = installed(),
            .installed_version =
                local ? std::optional<std::string>(local->version()) : std::nullopt,
        };
    }
};

bool name_less(const Hit& a, const Hit& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.repo_index < b.repo_index;
}

bool repository_less(const Hit& a, const Hit& b) {
    if (a.repo->name != b.repo->name) return a.repo->name < b.repo->name;
    return a.name < b.name;
}

// In ascending order the packages that are not installed come first, then the installed ones, each
// group by name.
bool status_less(const Hit& a, const Hit& b) {
    if (a.installed() != b.installed()) return !a.installed();
    return a.name < b.name;
}

}  // namespace

util::Result<models::SearchResponse> search(Repositories& read, const LocalPackages& local_db,
                                            const SearchQuery& params) {
    TRY(local_db.read());
    SyncRepos& repos = read.repos;

    std::string query_lower = util::to_lower(params.query);
    std::set<std::string> repo_set;
    models::SearchResponse response;
    response.warnings = read.warnings;
    std::vector<Hit> hits;
    for (size_t repo_index = 0; repo_index < repos.size(); ++repo_index) {
        const SyncRepo& repo = repos[repo_index];
        if (!repo.usable()) continue;  // libalpm holds no packages for it: in `warnings`
        for (size_t i = 0; i < repo.index->size(); ++i) {
            PackageView pkg = repo.index->at(i);
            std::string_view name = pkg.name();
            auto desc = pkg.text(TextField::Desc);
            bool hit = util::contains_lowered(name, query_lower) ||
                       (desc && util::contains_lowered(*desc, query_lower));
            if (!hit) continue;
            repo_set.insert(repo.name);
            auto local = local_db.find(name);
            bool installed = local.has_value();
            // Counted before the filter, just as `repo_set` is filled before it: with 10 matches
            // of which 3 are installed and a filter of true, the counts stay 3 and 7 while `total`
            // becomes 3.
            ++(installed ? response.total_installed : response.total_not_installed);
            if (params.installed_filter && *params.installed_filter != installed) continue;
            hits.push_back(Hit{pkg, name, &repo, repo_index, local});
        }
        // Every description was read; the page reads its few again.
        repo.index->release_pages();
    }
    util::sort_by_key<Hit>(
        hits, params.sort_by, params.sort_dir,
        {{"name", name_less}, {"repository", repository_less}, {"status", status_less}});

    // Taken before the page is cut, so it counts the hits of all pages.
    response.total = hits.size();
    for (const auto& hit : util::page_of(hits, params.offset, params.limit)) {
        response.results.push_back(hit.result());
    }
    // The set has already put the names in order, each once, including repositories whose matches
    // were all filtered out.
    response.repositories.assign(repo_set.begin(), repo_set.end());
    return response;
}

}  // namespace tessera::db

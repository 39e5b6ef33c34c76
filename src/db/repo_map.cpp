/*
 * Tells which sync repository holds a package name, for many names in one pass or for a single
 * one. Names found in one repository are dropped before the next is asked, so the first that holds
 * a name decides.
 */
#include "db/repo_map.hpp"

#include <algorithm>

namespace tessera::db {

RepoMap map_repos(SyncRepos& repos, const std::vector<std::string_view>& names) {
    RepoMap map;
    // In the indexes' order, so that each search starts where the last ended.
    std::vector<std::string_view> wanted = names;
    if (!std::is_sorted(wanted.begin(), wanted.end())) std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (size_t i = 0; i < repos.size() && !wanted.empty(); ++i) {
        const SyncRepo& repo = repos[i];
        if (!repo.usable()) continue;
        const SyncIndex& index = *repo.index;
        std::vector<std::string_view> left;
        size_t at = 0;
        for (std::string_view name : wanted) {
            at = index.lower_bound(name, at);
            if (at < index.size() && index.at(at).name() == name) {
                map.emplace(name, repo.name);
            } else {
                // Pushed in order, so what is left stays sorted for the next index: of bash, foo
                // and zlib, a repository with bash and zlib leaves foo.
                left.push_back(name);
            }
        }
        wanted = std::move(left);
    }
    return map;
}

std::optional<std::string> find_package_repo(SyncRepos& repos, std::string_view name) {
    if (auto found = repos.find_first(name)) return found->first->name;
    return std::nullopt;
}

}  // namespace tessera::db

#include "db/repo_map.hpp"

#include <unordered_set>

namespace tessera::db {

RepoMap map_repos(SyncRepos& repos, const std::vector<std::string_view>& names) {
    RepoMap map;
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (size_t i = 0; i < repos.size(); ++i) {
        if (wanted.empty()) break;
        const SyncRepo& repo = repos[i];
        if (!repo.usable()) continue;
        for (auto it = wanted.begin(); it != wanted.end();) {
            if (repo.index->find(*it)) {
                map.emplace(*it, repo.name);
                it = wanted.erase(it);
            } else {
                ++it;
            }
        }
    }
    return map;
}

std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle, SyncRepos& repos) {
    std::vector<std::string_view> names;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        names.emplace_back(alpm_pkg_get_name(pkg));
    }
    return std::make_shared<const RepoMap>(map_repos(repos, names));
}

std::optional<std::string> find_package_repo(SyncRepos& repos, std::string_view name) {
    if (auto found = repos.find_first(name)) return found->first->name;
    return std::nullopt;
}

}  // namespace tessera::db

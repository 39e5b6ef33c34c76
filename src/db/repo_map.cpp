#include "db/repo_map.hpp"

#include <unordered_set>

namespace tessera::db {

RepoMap map_repos(SyncRepos& repos, const std::vector<std::string_view>& names,
                  std::vector<std::string>* warnings) {
    RepoMap map;
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (size_t i = 0; i < repos.size(); ++i) {
        // With warnings asked for, every database is looked at.
        if (wanted.empty() && warnings == nullptr) break;
        const SyncRepo& repo = repos[i];
        if (!repo.usable()) {
            if (warnings != nullptr) warnings->push_back(*repo.warning);
            continue;
        }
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

std::optional<std::string> find_package_repo(SyncRepos& repos, std::string_view name) {
    if (auto found = repos.find_first(name)) return found->first->name;
    return std::nullopt;
}

std::vector<std::string> repo_warnings(SyncRepos& repos) {
    std::vector<std::string> warnings;
    for (size_t i = 0; i < repos.size(); ++i) {
        if (!repos[i].usable()) warnings.push_back(*repos[i].warning);
    }
    return warnings;
}

}  // namespace tessera::db

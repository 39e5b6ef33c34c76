#include "db/repo_map.hpp"

#include <unordered_set>

#include "db/sync_names.hpp"
#include "db/sync_status.hpp"

namespace tessera::db {

// The databases are not loaded through libalpm: libalpm says whether each is
// usable (signatures), and only the entry names of its file are read, which
// gives the same answer as alpm_db_get_pkg at a fraction of the cost.
RepoMap map_repos(const alpm::Handle& handle, const std::vector<std::string_view>& names,
                  std::vector<std::string>* warnings) {
    RepoMap map;
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (alpm_db_t* db : handle.sync_dbs()) {
        // With warnings asked for, every database is looked at.
        if (wanted.empty() && warnings == nullptr) break;
        if (auto usable = check_db_usable(handle, db); !usable) {
            if (warnings != nullptr) warnings->push_back(std::move(usable.error().message));
            continue;
        }
        std::vector<std::string_view> found;
        auto read = for_each_sync_name(sync_db_file(handle, db), [&](std::string_view name) {
            if (auto hit = wanted.find(name); hit != wanted.end()) found.push_back(*hit);
        });
        if (!read) {
            if (warnings != nullptr)
                warnings->push_back(unreadable_db_warning(db, read.error().message));
            continue;
        }
        const char* repo = alpm_db_get_name(db);
        for (std::string_view name : found) {
            if (wanted.erase(name) != 0) map.emplace(name, repo);
        }
    }
    return map;
}

std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle,
                                            std::vector<std::string>* warnings) {
    std::vector<std::string_view> names;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        names.emplace_back(alpm_pkg_get_name(pkg));
    }
    return std::make_shared<const RepoMap>(map_repos(handle, names, warnings));
}

std::optional<std::string> find_package_repo(const alpm::Handle& handle, std::string_view name) {
    auto map = map_repos(handle, {name});
    if (auto found = map.find(std::string(name)); found != map.end()) return found->second;
    return std::nullopt;
}

}  // namespace tessera::db

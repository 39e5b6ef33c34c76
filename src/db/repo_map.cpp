#include "db/repo_map.hpp"

#include <unordered_set>
#include <vector>

#include "db/sync_names.hpp"

namespace tessera::db {

namespace {

std::string sync_db_file(const alpm::Handle& handle, alpm_db_t* db) {
    // libalpm's dbpath always ends in '/'.
    return std::string(alpm_option_get_dbpath(handle.get())) + "sync/" + alpm_db_get_name(db) + ".db";
}

// Each of `names` to the first sync database, in registration order, that
// holds it. A database libalpm refuses (a missing or bad signature) holds
// nothing; so does one it cannot read. The names must outlive the call.
RepoMap first_repos(const alpm::Handle& handle, std::vector<std::string_view> names) {
    RepoMap map;
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (alpm_db_t* db : handle.sync_dbs()) {
        if (wanted.empty()) break;
        if (alpm_db_get_valid(db) != 0) continue;
        std::vector<std::string_view> found;
        bool readable = for_each_sync_name(sync_db_file(handle, db), [&](std::string_view name) {
            if (auto hit = wanted.find(name); hit != wanted.end()) found.push_back(*hit);
        });
        if (!readable) continue;
        const char* repo = alpm_db_get_name(db);
        for (std::string_view name : found) {
            if (wanted.erase(name) != 0) map.emplace(name, repo);
        }
    }
    return map;
}

}  // namespace

std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle) {
    std::vector<std::string_view> names;
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        names.emplace_back(alpm_pkg_get_name(pkg));
    }
    return std::make_shared<const RepoMap>(first_repos(handle, std::move(names)));
}

std::optional<std::string> find_package_repo(const alpm::Handle& handle, std::string_view name) {
    auto map = first_repos(handle, {name});
    if (auto found = map.find(std::string(name)); found != map.end()) return found->second;
    return std::nullopt;
}

}  // namespace tessera::db

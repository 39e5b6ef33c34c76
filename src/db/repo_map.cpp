#include "db/repo_map.hpp"

#include <unordered_set>

#include "db/sync_names.hpp"
#include "db/sync_status.hpp"

namespace tessera::db {

namespace {

// The databases are not loaded through libalpm: libalpm says whether each is
// usable (signatures), and only the entry names of its file are read, which
// gives the same answer as alpm_db_get_pkg at a fraction of the cost. Each
// name found is given to `record` with its repository (and, when asked for,
// its version) once, for the first database that holds it.
template <bool WITH_VERSIONS, class Record>
void scan_repos(const alpm::Handle& handle, const std::vector<std::string_view>& names,
                std::vector<std::string>* warnings, const Record& record) {
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (alpm_db_t* db : handle.sync_dbs()) {
        // With warnings asked for, every database is looked at.
        if (wanted.empty() && warnings == nullptr) break;
        if (auto usable = check_db_usable(handle, db); !usable) {
            if (warnings != nullptr) warnings->push_back(std::move(usable.error().message));
            continue;
        }
        // A hit and its version (the entry's text lives only during the call).
        std::vector<std::pair<std::string_view, std::string>> found;
        auto read = for_each_sync_entry(sync_db_file(handle, db),
                                        [&](std::string_view name, std::string_view version) {
                                            auto hit = wanted.find(name);
                                            if (hit == wanted.end()) return;
                                            if constexpr (WITH_VERSIONS)
                                                found.emplace_back(*hit, version);
                                            else
                                                found.emplace_back(*hit, std::string());
                                        });
        if (!read) {
            if (warnings != nullptr)
                warnings->push_back(unreadable_db_warning(db, read.error().message));
            continue;
        }
        const char* repo = alpm_db_get_name(db);
        for (auto& [name, version] : found) {
            if (wanted.erase(name) != 0) record(name, repo, std::move(version));
        }
    }
}

}  // namespace

RepoMap map_repos(const alpm::Handle& handle, const std::vector<std::string_view>& names,
                  std::vector<std::string>* warnings) {
    RepoMap map;
    scan_repos<false>(handle, names, warnings,
                      [&map](std::string_view name, const char* repo, std::string&&) {
                          map.emplace(name, repo);
                      });
    return map;
}

RepoVersionMap map_repo_versions(const alpm::Handle& handle,
                                 const std::vector<std::string_view>& names,
                                 std::vector<std::string>* warnings) {
    RepoVersionMap map;
    scan_repos<true>(handle, names, warnings,
                     [&map](std::string_view name, const char* repo, std::string&& version) {
                         map.emplace(name, RepoVersion{repo, std::move(version)});
                     });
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

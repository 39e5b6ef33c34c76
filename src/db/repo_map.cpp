#include "db/repo_map.hpp"

namespace tessera::db {

namespace {

const char* first_repo_holding(const alpm::Handle& handle, const char* name) {
    for (alpm_db_t* db : handle.sync_dbs()) {
        if (alpm_db_get_pkg(db, name) != nullptr) return alpm_db_get_name(db);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const RepoMap> get_repo_map(const alpm::Handle& handle) {
    auto map = std::make_shared<RepoMap>();
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        const char* name = alpm_pkg_get_name(pkg);
        if (const char* repo = first_repo_holding(handle, name)) map->emplace(name, repo);
    }
    return map;
}

std::optional<std::string> find_package_repo(const alpm::Handle& handle, std::string_view name) {
    std::string owned(name);
    if (const char* repo = first_repo_holding(handle, owned.c_str())) return std::string(repo);
    return std::nullopt;
}

}  // namespace tessera::db

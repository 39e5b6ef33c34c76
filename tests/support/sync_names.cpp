/*
 * Lists the package names in one sync database file twice over, by libalpm and by
 * db::for_each_sync_name, as sets a test can compare whatever the order.
 */
#include "support/sync_names.hpp"

#include <alpm.h>
#include <gtest/gtest.h>

#include "db/sync_names.hpp"
#include "support/paths.hpp"

namespace tessera::test {

namespace fs = std::filesystem;

std::set<std::string> libalpm_names(const fs::path& file) {
    TempDir dir;
    fs::create_directories(dir.path() / "db/sync");
    // libalpm loads the database registered as "probe" from sync/probe.db under its database path.
    fs::copy_file(file, dir.path() / "db/sync/probe.db");
    alpm_errno_t err{};
    alpm_handle_t* handle = alpm_initialize(dir.path().c_str(), (dir.path() / "db").c_str(), &err);
    EXPECT_NE(handle, nullptr) << alpm_strerror(err);
    if (handle == nullptr) return {};
    alpm_db_t* db = alpm_register_syncdb(handle, "probe", 0);
    std::set<std::string> names;
    for (alpm_list_t* i = alpm_db_get_pkgcache(db); i != nullptr; i = i->next) {
        names.insert(alpm_pkg_get_name(static_cast<alpm_pkg_t*>(i->data)));
    }
    // The package pointers end with the handle; the names are copied by now.
    alpm_release(handle);
    return names;
}

std::set<std::string> scanned_names(const fs::path& file) {
    std::set<std::string> names;
    if (!db::for_each_sync_name(file, [&](std::string_view name) { names.emplace(name); })) {
        return {};
    }
    return names;
}

}  // namespace tessera::test

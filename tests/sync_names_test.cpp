#include "db/sync_names.hpp"

#include <alpm.h>
#include <gtest/gtest.h>

#include <set>

#include "support/paths.hpp"

namespace tessera::db {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The package names libalpm itself loads from the database file.
Names libalpm_names(const fs::path& file) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "db/sync");
    fs::copy_file(file, dir.path() / "db/sync/probe.db");
    alpm_errno_t err{};
    alpm_handle_t* handle = alpm_initialize(dir.path().c_str(), (dir.path() / "db").c_str(), &err);
    EXPECT_NE(handle, nullptr) << alpm_strerror(err);
    if (handle == nullptr) return {};
    alpm_db_t* db = alpm_register_syncdb(handle, "probe", 0);
    Names names;
    for (alpm_list_t* i = alpm_db_get_pkgcache(db); i != nullptr; i = i->next) {
        names.insert(alpm_pkg_get_name(static_cast<alpm_pkg_t*>(i->data)));
    }
    alpm_release(handle);
    return names;
}

Names scanned_names(const fs::path& file) {
    Names names;
    if (!for_each_sync_name(file, [&](std::string_view name) { names.emplace(name); })) return {};
    return names;
}

TEST(SyncNames, SameNamesAsLibalpmOnRealDatabases) {
    auto real = test::real_data_dir();
    if (real.empty()) GTEST_SKIP() << "shared real data not present";
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(real / "syncdb")) {
        if (entry.path().extension() != ".db") continue;
        SCOPED_TRACE(entry.path().string());
        auto expected = libalpm_names(entry.path());
        EXPECT_EQ(scanned_names(entry.path()), expected);
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

TEST(SyncNames, SameNamesAsLibalpmOnDamagedDatabases) {
    struct Case {
        std::string file;
        Names names;
        bool ask_libalpm;
    };
    const std::vector<Case> cases = {
        // One bad entry name empties the whole database ("pacman -Sl" lists
        // nothing). libalpm leaks memory on this file, which the sanitizer
        // build would report as ours, so it is not asked here.
        {"invalid-name.db", {}, false}, {"loose-file.db", {"good", "loose-file"}, true},
        {"truncated.db", {}, true},     {"empty-file.db", {}, true},
        {"text.db", {}, true},
    };
    for (const auto& c : cases) {
        auto path = test::fixture_dir() / "odd-syncdbs" / c.file;
        SCOPED_TRACE(c.file);
        if (c.ask_libalpm) {
            EXPECT_EQ(libalpm_names(path), c.names);
        }
        EXPECT_EQ(scanned_names(path), c.names);
    }
    auto fixture = test::fixture_dir() / "system/var/lib/pacman/sync/extra.db";
    EXPECT_EQ(scanned_names(fixture), libalpm_names(fixture));
}

TEST(SyncNames, EntryPackageName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bash-5.2.021-1/desc", "bash"},
        {"lib32-gcc-libs-13.2.1-3/", "lib32-gcc-libs"},
        {"dialog-1:1.3_20171209-1/depends", "dialog"},
        {"loose-1.0-1", "loose"},
        {"noversion/desc", ""},
        {"-1-1/desc", ""},
        {"x-1/desc", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(entry_package_name(path), name) << path;
}

}  // namespace
}  // namespace tessera::db

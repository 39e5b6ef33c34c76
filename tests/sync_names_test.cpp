/*
 * Holds the name-only scan to libalpm: the names scanned from each real database must equal those
 * libalpm gives for the same file, and a small table pins how one name is cut from an entry path.
 */
#include "db/sync_names.hpp"

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/sync_names.hpp"

namespace tessera::db {
namespace {

namespace fs = std::filesystem;
using test::libalpm_names;
using test::scanned_names;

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
    // A floor on the count keeps a tree without matching files from passing with nothing compared.
    EXPECT_GE(compared, 20);
}

// Two dashes must follow a non-empty name, so "x-1" and "-1-1" both give an empty string.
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

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/sync_packages.hpp"

namespace tessera::test {
namespace {

TEST(SyncReader, SameAsLibalpmOnDamagedDatabases) {
    // One bad entry name empties the whole database ("pacman -Sl" lists
    // nothing), as do a cut and a non-archive; a loose file is a package.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"invalid-name.db", 0}, {"loose-file.db", 2}, {"truncated.db", 0},
        {"empty-file.db", 0},   {"text.db", 0},
    };
    for (const auto& [file, packages] : cases) {
        auto path = fixture_dir() / "odd-syncdbs" / file;
        SCOPED_TRACE(file);
        auto ours = indexed_packages(path);
        EXPECT_EQ(ours, libalpm_packages(path));
        EXPECT_EQ(ours.size(), packages);
    }
    auto fixture = fixture_dir() / "system/var/lib/pacman/sync/extra.db";
    EXPECT_EQ(indexed_packages(fixture), libalpm_packages(fixture));
}

}  // namespace
}  // namespace tessera::test

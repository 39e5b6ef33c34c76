#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/sync_packages.hpp"

namespace tessera::test {
namespace {

TEST(SyncReader, SameAsLibalpmOnDamagedDatabases) {
    struct Case {
        std::string file;
        bool ask_libalpm;
        size_t packages;
    };
    const std::vector<Case> cases = {
        // One bad entry name empties the whole database ("pacman -Sl" lists
        // nothing). libalpm leaks memory on this file, which the sanitizer
        // build would report as ours, so it is not asked here.
        {"invalid-name.db", false, 0}, {"loose-file.db", true, 2}, {"truncated.db", true, 0},
        {"empty-file.db", true, 0},    {"text.db", true, 0},
    };
    for (const auto& c : cases) {
        auto path = fixture_dir() / "odd-syncdbs" / c.file;
        SCOPED_TRACE(c.file);
        auto ours = indexed_packages(path);
        if (c.ask_libalpm) {
            EXPECT_EQ(ours, libalpm_packages(path));
        }
        EXPECT_EQ(ours.size(), c.packages);
    }
    auto fixture = fixture_dir() / "system/var/lib/pacman/sync/extra.db";
    EXPECT_EQ(indexed_packages(fixture), libalpm_packages(fixture));
}

}  // namespace
}  // namespace tessera::test

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/sync_names.hpp"

namespace tessera::test {
namespace {

using Names = std::set<std::string>;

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
        auto path = fixture_dir() / "odd-syncdbs" / c.file;
        SCOPED_TRACE(c.file);
        if (c.ask_libalpm) {
            EXPECT_EQ(libalpm_names(path), c.names);
        }
        EXPECT_EQ(scanned_names(path), c.names);
    }
    auto fixture = fixture_dir() / "system/var/lib/pacman/sync/extra.db";
    EXPECT_EQ(scanned_names(fixture), libalpm_names(fixture));
}

}  // namespace
}  // namespace tessera::test

/*
 * Checks how parse_package_filename splits a package's file name into name, version with release,
 * and architecture, and how strip_package_suffix removes the ending.
 */
#include "util/package_filename.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessera::util {
namespace {

TEST(PackageFilename, Table) {
    struct Case {
        std::string file;
        std::string name, version, arch;  // empty name: nothing
    };
    // Names may contain dashes, so only the last three dashes can divide the parts:
    // "lib32-gcc-libs-13.2.1-3-x86_64" gives x86_64, then 13.2.1-3, and the rest is the name. A
    // leading directory is dropped, and an epoch such as "1:" stays in the version. Fewer than
    // three dashes, or an empty name before them, gives nothing.
    const std::vector<Case> cases = {
        {"bash-5.2.021-1-x86_64.pkg.tar.zst", "bash", "5.2.021-1", "x86_64"},
        {"lib32-gcc-libs-13.2.1-3-x86_64.pkg.tar.zst", "lib32-gcc-libs", "13.2.1-3", "x86_64"},
        {"systemd-255.4-2-x86_64.pkg.tar.zst", "systemd", "255.4-2", "x86_64"},
        {"systemd-sysvcompat-255.4-2-x86_64.pkg.tar.zst", "systemd-sysvcompat", "255.4-2",
         "x86_64"},
        {"dialog-1:1.2_20130928-1-x86_64.pkg.tar.zst", "dialog", "1:1.2_20130928-1", "x86_64"},
        {"zlib-1:1.2.11-2-x86_64.pkg.tar.xz", "zlib", "1:1.2.11-2", "x86_64"},
        {"tzdata-2014e-1-any.pkg.tar.gz", "tzdata", "2014e-1", "any"},
        {"/var/cache/pacman/pkg/bash-5.2-1-x86_64.pkg.tar.zst", "bash", "5.2-1", "x86_64"},
        {"a-1-1-any.pkg.tar.xz.pkg.tar.gz", "a", "1-1",
         "any.pkg.tar.xz"},  // only the final suffix goes
        {"bash-5.2.021-1-x86_64.pkg.tar.zst.sig", "", "", ""},
        {"bash-5.2.021-1-x86_64.pkg.tar.zst.part", "", "", ""},
        {"bash-5.2.021-1-x86_64.PKG.TAR.ZST", "", "", ""},
        {"bash-5.2.021-1-x86_64.tar.zst", "", "", ""},
        {"5.2-1-x86_64.pkg.tar.zst", "", "", ""},  // no name
        {"-5.2-1-x86_64.pkg.tar.zst", "", "", ""},
        {"bash-1-x86_64.pkg.tar.zst", "", "", ""},
        {".pkg.tar.xz", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_package_filename(c.file);
        // For these rows nothing may be returned, so the fields must not be read.
        if (c.name.empty()) {
            EXPECT_FALSE(parsed) << c.file;
            continue;
        }
        ASSERT_TRUE(parsed) << c.file;
        EXPECT_EQ(parsed->name, c.name) << c.file;
        EXPECT_EQ(parsed->version, c.version) << c.file;
        EXPECT_EQ(parsed->arch, c.arch) << c.file;
    }
    // A suffix with nothing before it gives an empty text, which differs from the null given when
    // the suffix is not at the end.
    EXPECT_EQ(strip_package_suffix(".pkg.tar.xz"), "");
    EXPECT_EQ(strip_package_suffix("x.pkg.tar.gz"), "x");
    EXPECT_FALSE(strip_package_suffix("x.pkg.tar.gz.old"));
}

}  // namespace
}  // namespace tessera::util

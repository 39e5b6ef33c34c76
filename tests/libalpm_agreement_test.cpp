// What the backend computes itself so that a query answered from its
// indexes need not load libalpm, held to libalpm's own answers: the version
// order, the dependency parser, and the local database's version check.
#include <alpm.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alpm/dependency.hpp"
#include "alpm/handle.hpp"
#include "alpm/version.hpp"
#include "support/paths.hpp"

namespace tessera::alpm {
namespace {

namespace fs = std::filesystem;

// Only the order matters: a comparison may return any positive or negative number, so both results
// are cut down to -1, 0 or 1, as sign(-7) gives 0 - 1 = -1.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(LibalpmAgreement, VersionOrderIsLibalpms) {
    // The two long runs of digits, 99999999999999999999 and 100000000000000000000, do not fit a
    // 64-bit integer, so a comparison that converted them to numbers would overflow.
    const std::vector<std::string> versions = {
        "1.0",
        "1.0.0",
        "1.0a",
        "1.0b",
        "1.0-1",
        "1.0-2",
        "1.0-10",
        "1:0.9",
        "0:1.0",
        ":1.0",
        "2:1.0-1",
        "1.0~rc1",
        "1.0rc1",
        "1.0.rc1",
        "1.0_1",
        "1.0+1",
        "1..0",
        "1.0.",
        "001.0",
        "1.00",
        "1.01",
        "10",
        "9",
        "a",
        "b",
        "",
        "-",
        "1-",
        "-1",
        "1.0-1.1",
        "1.0-1a",
        "1.0-a",
        "20240101",
        "2024.01.01",
        "1.2.3.4.5.6.7.8.9",
        "99999999999999999999",
        "100000000000000000000",
        "1.0éx",
        "1.0é",
        "r1234.abcdef",
        "1.0.r12.gabcdef-1",
        "1:2:3",
        "1:-1",
        "1.0-1-2",
        "alpha",
        "alpha1",
        "1alpha",
        "1.alpha",
        "1.0alpha1",
    };
    // Each string meets every other one in both directions and also itself, so a result that
    // depends on the order of the arguments shows up too.
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            EXPECT_EQ(sign(compare_versions(a, b)), sign(alpm_pkg_vercmp(a.c_str(), b.c_str())))
                << "'" << a << "' against '" << b << "'";
        }
    }
}

TEST(LibalpmAgreement, DependencyParseIsLibalpms) {
    for (std::string text :
         {"foo",    "foo>=1.2",  "foo<=1:2-3",  "foo<1",      "foo>1",
          "foo=1",  "foo: why",  "foo>=1: why", "foo:bar",    "foo=1:2: why: not",
          "foo<",   "foo<=",     "foo<: why",   "foo<=: why", "foo=>1",
          "foo><1", "foo==1",    "lib.so=1-64", "",           ": why",
          "=1",     "foo>=1.0=2"}) {
        // libalpm allocates the result and the caller frees it at the end of the loop. The EXPECT
        // checks in between do not leave the function, so a mismatch still reaches that call.
        alpm_depend_t* theirs = alpm_dep_from_string(text.c_str());
        ASSERT_NE(theirs, nullptr) << text;
        Dependency ours = parse_dependency(text);
        EXPECT_EQ(ours.name, theirs->name) << text;
        EXPECT_EQ(ours.mod, theirs->mod) << text;
        // libalpm leaves version null for a text without an operator, where ours is an empty
        // string. "foo" and "foo<" thus look the same here, and only mod tells them apart.
        EXPECT_EQ(ours.version, theirs->version != nullptr ? theirs->version : "") << text;
        alpm_dep_free(theirs);
    }
}

// A handle opened when first needed checks the local database's version
// without libalpm; libalpm, opening it at once, must agree on each state.
TEST(LibalpmAgreement, LocalDatabaseVersionCheckIsLibalpms) {
    struct Case {
        const char* name;
        bool make_dir;
        const char* version;  // nullptr: no ALPM_DB_VERSION
        bool has_entry;
    };
    // The rows with a version file also have an entry, so their result hangs on what the file says
    // and not on the directory being empty.
    const Case cases[] = {
        {"no local directory", false, nullptr, false},
        {"empty, no version file", true, nullptr, false},
        {"entries, no version file", true, nullptr, true},
        {"version 9", true, "9\n", true},
        {"version 9, blanks first", true, "  9\n", true},
        {"version 8", true, "8\n", true},
        {"version 10", true, "10\n", true},
        {"not a number", true, "nine\n", true},
        {"empty version file", true, "", true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::write_text(dir.path() / "etc/pacman.conf", "[options]\n");
        fs::create_directories(dir.path() / "var/lib/pacman");
        fs::path local = dir.path() / "var/lib/pacman/local";
        if (c.make_dir) fs::create_directories(local);
        if (c.version != nullptr) test::write_text(local / "ALPM_DB_VERSION", c.version);
        if (c.has_entry) test::write_text(local / "pkg-1.0-1/desc", "%NAME%\npkg\n");
        util::Sysroot sysroot{dir.path().string()};
        // Lazily first: libalpm writes ALPM_DB_VERSION into an empty directory.
        bool lazy =
            get_handle(sysroot, {.sync_dbs = SyncDbs::Skip, .local_check = LocalCheck::WhenRead})
                .has_value();
        // The table holds no expected result: libalpm's own verdict is the reference, and only
        // success or failure is compared, not the message.
        bool eager = get_handle(sysroot, {.sync_dbs = SyncDbs::Skip}).has_value();
        EXPECT_EQ(lazy, eager) << c.name;
    }
}

}  // namespace
}  // namespace tessera::alpm

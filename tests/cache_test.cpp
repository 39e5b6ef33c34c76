/*
 * Runs the backend's list-cache, clean-cache and versions commands on throwaway system roots and
 * checks their output together with the files left on disk. Each test builds its own root, so a
 * cleaning run in one cannot disturb another. Most start from CacheSystem, whose file sizes are
 * the source of the totals expected later; a change to its table must be carried into those
 * numbers. The last test also needs its steps in order, because what one run saves decides what
 * the next one reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/paths.hpp"
#include "util/text.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// A copy of the queries system with a cache: several versions of installed
// packages, one package that is not installed, signatures, a partial
// download, a link and a directory with package-like names.
struct CacheSystem {
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path cache = dir.path() / "var/cache/pacman/pkg";

    CacheSystem() {
        copy_tree(fixture_dir() / "queries/var/lib", dir.path() / "var/lib");
        // No CacheDir is set, so the tests also cover the default directory, which has to resolve
        // under this root.
        write_text(dir.path() / "etc/pacman.conf",
                   "[options]\nArchitecture = auto\n[core]\n[extra]\n");
        // The contents are filler; names and sizes are what the tests look at. The nine complete
        // archives run from 100 to 900 bytes and add up to 4500, while signatures, the partial
        // download and other files have small sizes that would show up in a wrong sum.
        for (const auto& [file, size] : std::vector<std::pair<std::string, size_t>>{
                 {"relpkg-1.0-1-x86_64.pkg.tar.zst", 100},
                 {"relpkg-1.0-2-x86_64.pkg.tar.zst", 200},
                 {"shadowed-0.9-1-x86_64.pkg.tar.zst", 300},
                 {"shadowed-1.0-1-x86_64.pkg.tar.zst", 400},
                 {"shadowed-2.0-1-x86_64.pkg.tar.zst", 500},
                 {"shadowed-0.9-1-x86_64.pkg.tar.zst.sig", 10},
                 {"epochpkg-2.0-1-x86_64.pkg.tar.zst", 600},
                 {"epochpkg-1:1.0-1-x86_64.pkg.tar.zst", 700},
                 {"gone-1.0-1-any.pkg.tar.xz", 800},
                 {"gone-1.1-1-any.pkg.tar.xz", 900},
                 {"gone-1.1-1-any.pkg.tar.xz.sig", 10},
                 {"textcmp-1.9-1-x86_64.pkg.tar.zst.part", 50},
                 {"README", 5},
                 {"target", 7},
             }) {
            write_text(cache / file, std::string(size, 'x'));
        }
        // Made after the loop because neither call creates missing parents. The link has an
        // archive's name but points at the 7-byte target, so following it would raise both the
        // file count and the total size.
        fs::create_symlink(cache / "target", cache / "linked-1.0-1-x86_64.pkg.tar.zst");
        fs::create_directory(cache / "dirpkg-1.0-1-x86_64.pkg.tar.zst");
    }
    std::string root() const { return dir.path().string(); }
};

// Flattens each package to one line, so a single comparison covers package order, version order,
// architecture and installed state.
TEST(ListCache, GroupsVersionsNewestFirst) {
    CacheSystem system;
    auto response = run_json(system.root(), {"list-cache"});
    EXPECT_EQ(response["cache_dirs"], json({system.cache.string()}));
    std::vector<std::string> summary;
    for (const auto& p : response["packages"]) {
        std::string line =
            p["name"].get<std::string>() + "/" + p["architecture"].get<std::string>() + ":";
        for (const auto& v : p["versions"]) {
            // The star marks the installed version, which need not be the newest: shadowed has
            // 2.0-1 cached above its installed 1.0-1.
            line += util::concat(
                {" ", v["version"].get<std::string>(), v["installed"] == true ? "*" : ""});
        }
        summary.push_back(line);
    }
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "epochpkg/x86_64: 1:1.0-1 2.0-1*",  // an epoch outranks the rest
                           "gone/any: 1.1-1 1.0-1",
                           "relpkg/x86_64: 1.0-2 1.0-1*",
                           "shadowed/x86_64: 2.0-1 1.0-1* 0.9-1",
                       }));
    // Index 1 is gone, following the order checked above: 800 + 900 = 1700, without the 10 bytes
    // of its signature.
    EXPECT_EQ(response["packages"][1]["total_size"], 1700);
    EXPECT_EQ(response["packages"][1]["versions"][0]["file"],
              (system.cache / "gone-1.1-1-any.pkg.tar.xz").string());
    // Nine archives, with 100 + 200 + ... + 900 = 4500 bytes; signatures and the partial file are
    // counted apart and add nothing here.
    EXPECT_EQ(response["total_files"], 9);
    EXPECT_EQ(response["total_size"], 4500);
    EXPECT_EQ(response["signature_files"], 2);
    EXPECT_EQ(response["partial_files"], 1);
    EXPECT_EQ(response["other_entries"], 4);  // README, target, the link, the directory
}

// A cache large enough that its files are examined in parallel, over two
// directories: every archive is still counted once with its own size, and
// the same version in both directories is listed in pacman.conf's order.
TEST(ListCache, ManyFilesInTwoDirectories) {
    TempDir dir;
    fs::path first = dir.path() / "var/cache/pacman/pkg";
    fs::path second = dir.path() / "srv/pkg";
    copy_tree(fixture_dir() / "queries/var/lib", dir.path() / "var/lib");
    write_text(dir.path() / "etc/pacman.conf",
               "[options]\nCacheDir = /var/cache/pacman/pkg/\nCacheDir = /srv/pkg/\n[core]\n");
    // Filled as the files are written, and compared as a whole with what the backend lists.
    std::map<std::string, size_t> sizes;  // path -> size
    for (size_t i = 0; i < 3000; ++i) {
        // 600 packages, versions 1.0 to 1.4; a file in the way every 97th.
        std::string file = util::concat({"p", std::to_string(i % 600), "-1.",
                                         std::to_string(i / 600), "-1-x86_64.pkg.tar.zst"});
        // Directories with archive names, at i = 0, 97, ... 2910, which makes 31. They are left
        // out of sizes, so listing one as an archive fails the comparison.
        if (i % 97 == 0) {
            fs::create_directories(first / file);
            continue;
        }
        // Sizes run from 0 to 49, so empty archives must be listed too. As 600 is a multiple of
        // 50, all versions of one package share a size: each p7 file here has 7 bytes, against 5
        // for the copy in the second directory.
        write_text(first / file, std::string(i % 50, 'x'));
        sizes[(first / file).string()] = i % 50;
    }
    write_text(second / "p7-1.4-1-x86_64.pkg.tar.zst", "12345");
    sizes[(second / "p7-1.4-1-x86_64.pkg.tar.zst").string()] = 5;

    auto response = run_json(dir.path(), {"list-cache"});
    std::map<std::string, size_t> listed;
    for (const auto& p : response["packages"]) {
        std::string previous;
        for (const auto& v : p["versions"]) {
            listed[v["file"].get<std::string>()] = v["size"].get<size_t>();
            // Plain string order is enough because the versions differ in one digit. "~" sorts
            // after the digits, so the first version passes, and equality is allowed because p7
            // has 1.4-1 twice.
            EXPECT_LE(v["version"].get<std::string>(), previous.empty() ? "~" : previous);
            previous = v["version"].get<std::string>();
        }
    }
    EXPECT_EQ(listed, sizes);
    // The map folds a file listed twice into one entry, so the count is checked as well: 3000 - 31
    // + 1 = 2970.
    EXPECT_EQ(response["total_files"], sizes.size());
    EXPECT_EQ(response["other_entries"], 31);  // the directories
    // Searched by name, since the index of p7 among 600 sorted names is not obvious.
    auto p7 = std::find_if(response["packages"].begin(), response["packages"].end(),
                           [](const json& p) { return p["name"] == "p7"; });
    ASSERT_NE(p7, response["packages"].end());
    // Both entries are version 1.4-1, so only the order of the CacheDir lines can decide between
    // them.
    EXPECT_EQ((*p7)["versions"][0]["file"], (first / "p7-1.4-1-x86_64.pkg.tar.zst").string());
    EXPECT_EQ((*p7)["versions"][1]["file"], (second / "p7-1.4-1-x86_64.pkg.tar.zst").string());
}

// Lists names without following links or descending into directories. The set gives a fixed order,
// which directory_iterator does not promise, so two snapshots can be compared.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A dry run must report exactly what the real run then removes, and leave the directory as it was.
// It has to come first, while both still see the same files.
TEST(CleanCache, KeepsTheNewestAndRemovesOnlyRegularFiles) {
    CacheSystem system;
    auto before = files_in(system.cache);
    auto dry = run_json(system.root(), {"clean-cache", "--keep", "1", "--dry-run"});
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_EQ(files_in(system.cache), before);

    auto done = run_json(system.root(), {"clean-cache", "--keep", "1"});
    EXPECT_EQ(done["removed"], dry["removed"]);
    std::vector<std::string> removed;
    for (const auto& r : done["removed"])
        removed.push_back(fs::path(r["file"].get<std::string>()).filename());
    // Packages go by name, versions newest first, and a signature directly follows its archive.
    // Being installed does not spare a version: epochpkg 2.0-1, relpkg 1.0-1 and shadowed 1.0-1
    // are installed, yet each has a newer one cached.
    EXPECT_EQ(removed,
              (std::vector<std::string>{
                  "epochpkg-2.0-1-x86_64.pkg.tar.zst", "gone-1.0-1-any.pkg.tar.xz",
                  "relpkg-1.0-1-x86_64.pkg.tar.zst", "shadowed-1.0-1-x86_64.pkg.tar.zst",
                  "shadowed-0.9-1-x86_64.pkg.tar.zst", "shadowed-0.9-1-x86_64.pkg.tar.zst.sig"}));
    // The signature's 10 bytes count as freed, although list-cache leaves signatures out of its
    // total: 2210 in all.
    EXPECT_EQ(done["bytes_freed"], 600 + 800 + 100 + 400 + 300 + 10);
    EXPECT_EQ(done["failed"], json::array());
    auto after = files_in(system.cache);
    // The link is found by its own name even if its target is gone, so target is checked
    // separately below.
    EXPECT_TRUE(after.contains("linked-1.0-1-x86_64.pkg.tar.zst"));
    EXPECT_TRUE(after.contains("dirpkg-1.0-1-x86_64.pkg.tar.zst"));
    EXPECT_TRUE(after.contains("target"));
    EXPECT_TRUE(after.contains("textcmp-1.9-1-x86_64.pkg.tar.zst.part"));
    EXPECT_TRUE(after.contains("gone-1.1-1-any.pkg.tar.xz.sig"));
}

// Without --keep, both versions of gone are removed, the newest included, and packages with an
// installed version lose nothing.
TEST(CleanCache, UninstalledPackagesGoWhole) {
    CacheSystem system;
    auto done = run_json(system.root(), {"clean-cache", "--uninstalled"});
    std::vector<std::string> removed;
    for (const auto& r : done["removed"])
        removed.push_back(fs::path(r["file"].get<std::string>()).filename());
    EXPECT_EQ(removed, (std::vector<std::string>{"gone-1.1-1-any.pkg.tar.xz",
                                                 "gone-1.1-1-any.pkg.tar.xz.sig",
                                                 "gone-1.0-1-any.pkg.tar.xz"}));
}

TEST(CleanCache, RefusesWhilePacmanHoldsItsLock) {
    CacheSystem system;
    // An empty file is enough: the lock's existence is what counts.
    write_text(system.dir.path() / "var/lib/pacman/db.lck", "");
    auto before = files_in(system.cache);
    auto result = run_in(system.root(), {"clean-cache", "--keep", "0"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_of(result.err).at(0),
              "error: Failed to clean the package cache: pacman's lock file " +
                  (system.dir.path() / "var/lib/pacman/db.lck").string() + " exists");
    EXPECT_EQ(files_in(system.cache), before);
    // A dry run changes nothing, so it answers in spite of the lock. Keeping 0 versions selects
    // every archive.
    EXPECT_EQ(
        run_json(system.root(), {"clean-cache", "--keep", "0", "--dry-run"})["removed"].size(),
        11u);  // 9 archives, 2 signatures
}

// The derived listing of each cache directory: keyed by the directory's
// identity, so an archive added, removed or renamed is seen; an archive
// rewritten in place is not (its old size shows), unless the directory
// changed too recently for its time to tell. versions reads it too, but
// never writes it.
TEST(ListCache, TheListingFollowsTheDirectory) {
    CacheSystem system;
    auto listings = system.dir.path() / "var/cache/tessera/pkgcache/listings";
    // Joins exit code, stdout and stderr, so a difference in any of them, such as an extra
    // warning, fails the comparison.
    auto run_text = [&](const std::vector<std::string>& args, const std::vector<std::string>& env) {
        auto result = run_in(system.root(), args, env);
        return std::to_string(result.exit_code) + "\n" + result.out + result.err;
    };
    // list-cache goes first because it is the command that saves the listing, which versions then
    // reads.
    auto answer = [&](const std::vector<std::string>& env = {}) {
        return run_text({"list-cache"}, env) + run_text({"versions", "shadowed"}, env);
    };
    // The reference answer, taken from the directory itself with the listing switched off.
    auto fresh = [&] { return answer({"TESSERA_NO_INDEX=1"}); };
    auto versions = [&](const std::vector<std::string>& env = {}) {
        return run_text({"versions", "shadowed"}, env);
    };
    // Changes the directory, then dates it `minutes` ago, as a change long done.
    auto settle = [&](int minutes) {
        // Writing a file sets the directory's time to now, too recent for a listing to be saved.
        // Each call uses fewer minutes than the last, so every state gets a clearly different
        // time.
        fs::last_write_time(system.cache,
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    settle(60);
    std::string before = fresh();
    EXPECT_EQ(versions(), versions({"TESSERA_NO_INDEX=1"}));
    // Neither versions nor a run with the listing switched off may have created it.
    EXPECT_FALSE(fs::exists(listings));
    EXPECT_EQ(answer(), before);  // builds it
    ASSERT_TRUE(fs::exists(listings));
    EXPECT_EQ(answer(), before);  // reads it

    write_text(system.cache / "added-1.0-1-any.pkg.tar.zst", "new");
    settle(50);
    EXPECT_EQ(answer(), fresh()) << "added";
    fs::remove(system.cache / "relpkg-1.0-1-x86_64.pkg.tar.zst");
    settle(40);
    EXPECT_EQ(answer(), fresh()) << "removed";
    fs::rename(system.cache / "gone-1.0-1-any.pkg.tar.xz",
               system.cache / "gone-1.0-2-any.pkg.tar.xz");
    settle(30);
    EXPECT_EQ(answer(), fresh()) << "renamed";
    // The run just before saved the renamed state, so this one can read it back.
    EXPECT_EQ(answer(), fresh()) << "renamed, from the listing";

    // Rewritten in place: the listing keeps the old size.
    auto rewrite = [&] {
        // Appending changes the file's size and time but not the directory's time, so the saved
        // listing still seems current.
        std::ofstream(system.cache / "shadowed-2.0-1-x86_64.pkg.tar.zst", std::ios::app) << "more";
    };
    rewrite();
    // The listing says 500 bytes where the file now has 504. This shows that the answers above
    // really came from the listing.
    EXPECT_NE(answer(), fresh());
    EXPECT_NE(versions(), versions({"TESSERA_NO_INDEX=1"}));
    // Believed only when trusted.
    fs::permissions(listings, fs::perms(0666));
    // With the listing writable by everyone, the same outdated entry is ignored and 504 is shown.
    EXPECT_EQ(answer(), fresh());

    // A directory changed within the last seconds is not saved: the next
    // change inside the same tick of its time would go unseen.
    write_text(system.cache / "late-1.0-1-any.pkg.tar.zst", "late");
    EXPECT_EQ(answer(), fresh());
    rewrite();
    // The file grows from 504 to 508 bytes while the directory's time stays put. Had the previous
    // run saved a listing, 504 would appear here.
    EXPECT_EQ(answer(), fresh());
}

}  // namespace
}  // namespace tessera::test

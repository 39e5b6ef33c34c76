/*
 * Runs the backend's versions, undo, downgrade and set-reason commands on throwaway copies of a
 * small pacman system and holds the results against pacman itself. Most expectations come from an
 * oracle: pacman's printed plan, its error text, vercmp's order, or a second copy on which pacman
 * made the same change. Successful commands are judged by the installed versions and reasons they
 * leave, refused ones by databases that stay as they were. A copy is never shared between tests,
 * so a test may alter its cache, log, configuration or local database freely.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

// Absolute as seen inside the sysroot, which is how pacman is given it. To reach the files from
// the test the leading slash is cut with substr(1), because joining an absolute path to root with
// / would discard root.
const std::string CACHE = "/var/cache/pacman/pkg/";

// A copy of the undo system.
struct UndoSystem {
    TempDir dir;
    // Needs dir to exist already, so it stays declared after it.
    fs::path root = dir.path() / "root";

    UndoSystem() {
        copy_tree(fixture_dir() / "undo", root);
        // copy_tree does not keep times: the sync database must stay older
        // than the repository's for a refresh to download it.
        struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, (root / "var/lib/pacman/sync/core.db").c_str(), old, 0);
    }
    // What pacman -Q and -Qdq say: the versions, and which are dependencies.
    std::pair<Set, Set> installed() const {
        return {pacman_set(root, {"-Q"}), pacman_set(root, {"-Qdq"})};
    }
    // Taken before and after a refused command, this shows whether anything in the local or sync
    // databases was touched.
    std::map<std::string, std::string> databases() const {
        return files_under(root / "var/lib/pacman");
    }
    // History lists the newest transaction first, so a page of one holds just that.
    json newest() const { return run_json(root, {"history", "--limit", "1"})["transactions"][0]; }
};

// "%n %v" of what a preview installs or removes.
Strings printed(const json& entries, const char* version_key) {
    Strings lines;
    for (const auto& p : entries)
        lines.push_back(p["name"].get<std::string>() + " " + p[version_key].get<std::string>());
    return lines;
}

// pacman's -Up or -Rp plan, "%n %v", without its "loading packages...".
Strings pacman_print(const fs::path& root, Strings args) {
    // The format goes in right behind the operation, so args must begin with it: {"-Rp", "newdep"}
    // becomes {"-Rp", "--print-format=%n %v", "newdep"}.
    args.insert(args.begin() + 1, "--print-format=%n %v");
    Strings lines;
    for (auto& line : pacman_lines(root, args))
        if (!line.ends_with("...")) lines.push_back(std::move(line));
    return lines;
}

TEST(Versions, EveryCachedArchiveNewestFirstComparedAsVercmpDoes) {
    UndoSystem system;
    // Entries whose names begin as lib's do, none of them an archive of lib:
    // another package's, a link, a download, a directory.
    fs::path cache = system.root / CACHE.substr(1);
    fs::copy_file(cache / "lib-1.0-1-x86_64.pkg.tar.zst",
                  cache / "lib-extra-1.0-1-x86_64.pkg.tar.zst");
    fs::create_symlink(cache / "lib-1.0-1-x86_64.pkg.tar.zst",
                       cache / "lib-9.0-1-x86_64.pkg.tar.zst");
    write_text(cache / "lib-4.0-1-x86_64.pkg.tar.zst.part", "");
    fs::create_directory(cache / "lib-5.0-1-x86_64.pkg.tar.zst");
    auto record = run_json(system.root, {"versions", "lib"});
    EXPECT_EQ(record["installed_version"], "2.0-1");
    EXPECT_EQ(record["sync_version"], "2.0-1");
    EXPECT_EQ(record["sync_repository"], "core");

    // The oracle: the cache's own files, ordered by vercmp.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(system.root / CACHE.substr(1))) {
        std::string name = entry.path().filename().string();
        // The prefix alone would let lib-extra in, so that is ruled out by name. The .zst ending
        // drops the .part download and the .sig files, and is_regular_file the directory. That
        // call follows links, so the link to a real archive needs its own check.
        if (name.starts_with("lib-") && name.ends_with(".zst") && !name.starts_with("lib-extra") &&
            entry.is_regular_file() && !entry.is_symlink())
            files.push_back(name);
    }
    // Skips the four characters of "lib-" and cuts from the last dash, before the architecture:
    // "lib-1.0-1-x86_64.pkg.tar.zst" gives "1.0-1-x86_64" and then "1.0-1". It works for lib's
    // archives only.
    auto version_of = [](const std::string& file) {
        auto stem = file.substr(4, file.find(".pkg.tar") - 4);
        return stem.substr(0, stem.rfind('-'));
    };
    auto vercmp = [](const std::string& a, const std::string& b) {
        return std::stoi(run_process({"vercmp", a, b}).out);
    };
    // vercmp prints a positive number when its first argument is the newer, so "> 0" puts the
    // newest first. Two equal versions give 0 both ways, which keeps this a valid strict order.
    std::ranges::sort(files, [&](const auto& a, const auto& b) {
        return vercmp(version_of(a), version_of(b)) > 0;
    });
    ASSERT_EQ(record["versions"].size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& v = record["versions"][i];
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(v["file"], (system.root / CACHE.substr(1) / files[i]).string());
        EXPECT_EQ(v["version"], version_of(files[i]));
        EXPECT_EQ(v["size"],
                  static_cast<int64_t>(fs::file_size(system.root / CACHE.substr(1) / files[i])));
        EXPECT_EQ(v["signature"], fs::exists(system.root / CACHE.substr(1) / (files[i] + ".sig")));
        // 2.0-1 is the installed version checked above, so the sign of vercmp's answer decides the
        // word: 1.0-1 gives a negative number and "older".
        int order = vercmp(version_of(files[i]), "2.0-1");
        EXPECT_EQ(v["compared_to_installed"], order < 0 ? "older" : order == 0 ? "same" : "newer");
    }
    // An archive for another architecture is still listed. It is downgrade that turns one down, as
    // the test with lib 1.5-1 below shows.
    EXPECT_EQ(record["versions"][2]["architecture"], "aarch64");

    // A package neither installed nor in the cache is no error: the list is empty and the
    // installed version null.
    auto none = run_json(system.root, {"versions", "newdep"});
    EXPECT_EQ(none["versions"], json::array());
    EXPECT_EQ(none["installed_version"], nullptr);
}

TEST(Undo, AnUpgradeWithANewDependencyGoesBackToWhatWasBefore) {
    UndoSystem system;
    auto before = system.installed();
    auto upgraded = run_json(system.root, {"upgrade"});
    ASSERT_EQ(upgraded["status"], "done");
    auto newest = system.newest();
    EXPECT_EQ(upgraded["transaction_id"], newest["id"]);
    EXPECT_EQ(newest["undoable"], true);
    // Guards the comparison at the end: had the upgrade changed nothing, finding the old state
    // again would prove nothing.
    EXPECT_NE(system.installed(), before);

    auto preview = run_json(system.root, {"undo", "--dry-run", newest["id"]});
    EXPECT_EQ(preview["status"], "possible");
    EXPECT_EQ(preview["id"], newest["id"]);
    // The oracles: pacman -Up of the same archives, then -Rp of what the
    // transaction installed on the system the first step leaves.
    UndoSystem copy;
    // pacman makes the same upgrade on a second system, so that the oracle's steps below do not
    // disturb the one whose undo is tested.
    run_pacman(copy.root, {"-Syu", "--noconfirm"});
    const Strings files{CACHE + "app-1.0-1-x86_64.pkg.tar.zst"};
    Strings up{"-Up"};
    up.insert(up.end(), files.begin(), files.end());
    EXPECT_EQ(printed(preview["install"], "new_version"), pacman_print(copy.root, up));
    // The archive is really installed here, not just printed, because the removal plan has to be
    // asked of a system where app is back at 1.0-1 and newdep is left over.
    Strings install{"-U", "--noconfirm"};
    install.insert(install.end(), files.begin(), files.end());
    ASSERT_EQ(run_pacman(copy.root, install).exit_code, 0);
    EXPECT_EQ(printed(preview["remove"], "version"), pacman_print(copy.root, {"-Rp", "newdep"}));
    EXPECT_EQ(printed(preview["remove"], "version"), Strings{"newdep 1.0-1"});

    auto undone = run_json(system.root, {"undo", newest["id"]});
    EXPECT_EQ(undone["status"], "done");
    EXPECT_EQ(undone["changes"],
              json::parse(R"([{"name":"app","old_version":"2.0-1","new_version":"1.0-1"},)"
                          R"({"name":"newdep","old_version":"1.0-1","new_version":null}])"));
    // Going back takes two transactions, the install of app 1.0-1 and the removal of newdep, and
    // each has an id of its own.
    EXPECT_EQ(undone["transaction_ids"].size(), 2u);
    EXPECT_EQ(system.installed(), before);
    // Undone, the upgrade has had its packages changed again.
    auto history = run_json(system.root, {"history", "--limit", "3"})["transactions"];
    // The undo's own two transactions are now the newest, which puts the upgrade third, at index
    // 2. A limit of 3 just reaches it.
    EXPECT_EQ(history[2]["id"], newest["id"]);
    EXPECT_EQ(history[2]["undoable"], false);
    EXPECT_EQ(history[2]["undo_obstacles"][0]["kind"], "changed_later");
}

TEST(Undo, InstallsAndRemovalsGoBackWithTheReasonsTheBackendKnows) {
    struct Case {
        std::string name;
        Strings backend;  // the change, by the backend
        Strings pacman;   // or by pacman itself
        // The packages that undo reports as restored without knowing their install reason. It
        // stays empty when the backend made the change, and names both packages when pacman
        // removed them.
        json reason_unknown;
        Set unchanged_reasons;  // -Qdq afterwards, when not as before
    };
    const std::vector<Case> cases = {
        {"an install", {"install", "addon"}, {}, json::array(), {}},
        // tool and its dependency tooldep, which comes back as one
        {"a removal by the backend", {"remove", "--recursive", "tool"}, {}, json::array(), {}},
        {"a removal by pacman",
         {},
         {"-R", "--noconfirm", "tooldep", "tool"},
         json{"tool", "tooldep"},
         {"lib"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndoSystem system;
        auto before = system.installed();
        // A case fills in either backend or pacman, and an empty backend list selects pacman.
        if (!c.backend.empty()) {
            EXPECT_EQ(run_json(system.root, c.backend)["status"], "done");
        } else {
            ASSERT_EQ(run_pacman(system.root, c.pacman).exit_code, 0);
        }
        // Without an id undo takes the newest transaction, here the change just made.
        auto undone = run_json(system.root, {"undo"});
        EXPECT_EQ(undone["status"], "done") << undone.dump();
        EXPECT_EQ(undone["reason_unknown"], c.reason_unknown);
        auto after = system.installed();
        EXPECT_EQ(after.first, before.first);
        // Where the reason is not known pacman's default, explicit, applies.
        EXPECT_EQ(after.second, c.unchanged_reasons.empty() ? before.second : c.unchanged_reasons);
    }
}

// Each refusal changes nothing and exits 1 naming the reason; its dry run
// is a record with the obstacles.
TEST(Undo, WhatCannotBeUndoneIsRefusedWithNothingChanged) {
    struct Case {
        std::string name;
        // Brings the system into the state that stops the undo. It runs before the databases are
        // recorded, so its own changes do not count as the undo's.
        std::function<std::string(UndoSystem&)> prepare;  // returns the id to undo
        std::string cause;
        std::string kind;  // of the dry run's obstacle; "" when the id names nothing
    };
    auto upgrade = [](UndoSystem& s) {
        EXPECT_EQ(run_json(s.root, {"upgrade"})["status"], "done");
        return s.newest()["id"].get<std::string>();
    };
    const std::vector<Case> cases = {
        {"a later transaction changed it",
         [&](UndoSystem& s) {
             auto id = upgrade(s);
             // This changes app a second time, so undoing the upgrade would now also override the
             // later transaction.
             EXPECT_EQ(run_json(s.root, {"downgrade", "app=1.0-1"})["status"], "done");
             return id;
         },
         "app was changed again by a later transaction: undo that one first", "changed_later"},
        {"an archive is gone from the cache",
         [&](UndoSystem& s) {
             auto id = upgrade(s);
             // Undo reinstalls the old version from the cache, so without this archive there is
             // nothing to go back to.
             fs::remove(s.root / "var/cache/pacman/pkg/app-1.0-1-x86_64.pkg.tar.zst");
             return id;
         },
         "no archive of app 1.0-1 in the package cache", "missing_archive"},
        {"the log was rewritten",
         [&](UndoSystem& s) {
             auto id = upgrade(s);
             auto log = read_text(s.root / "var/log/pacman.log");
             // Cutting the first line shifts every later byte of the log, so the id taken a moment
             // ago no longer matches the place it names.
             write_text(s.root / "var/log/pacman.log", log.substr(log.find('\n') + 1));
             return id;
         },
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndoSystem system;
        std::string id = c.prepare(system);
        // Recorded after prepare, so the comparison at the end covers the refused undo and its dry
        // run alone.
        auto before = system.databases();
        auto result = run_in(system.root, {"undo", id});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        auto lines = lines_of(result.err);
        // An id that names nothing fails at the lookup, before any obstacle is considered, so the
        // error is the first line itself and no dry run is made. With a known id the first line is
        // general and the reason follows as a cause.
        if (c.kind.empty()) {
            EXPECT_EQ(lines.at(0), "error: Transaction " + id + " is not in pacman's log " +
                                       (system.root / "var/log/pacman.log").string());
        } else {
            EXPECT_EQ(lines.at(0), "error: Failed to undo: the transaction cannot be undone");
            EXPECT_NE(std::ranges::find(lines, "caused by: " + c.cause), lines.end()) << result.err;
            auto preview = run_json(system.root, {"undo", "--dry-run", id});
            EXPECT_EQ(preview["status"], "refused");
            EXPECT_EQ(preview["obstacles"][0]["kind"], c.kind);
            EXPECT_EQ(preview["obstacles"][0]["reason"], c.cause);
        }
        EXPECT_EQ(system.databases(), before);
    }
}

TEST(Downgrade, ALibraryGoesBackOnlyWithItsUserAndHoldKeepsThemBack) {
    UndoSystem system;
    auto before = system.databases();
    // The installed user needs lib>=2.0, so lib 1.0-1 alone would break it. The dry run reports
    // this as a record, the real run as an error with exit code 1.
    auto alone = run_json(system.root, {"downgrade", "--dry-run", "lib=1.0-1"});
    EXPECT_EQ(alone["status"], "refused");
    const std::string reason =
        "installing lib (1.0-1) breaks dependency 'lib>=2.0' required by user";
    EXPECT_EQ(alone["refusals"][0]["reason"], reason);
    auto refused = run_in(system.root, {"downgrade", "lib=1.0-1"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(reason), std::string::npos) << refused.err;
    EXPECT_EQ(system.databases(), before);
    {
        UndoSystem copy;
        // The C locale keeps pacman's messages untranslated, so that its wording can be compared
        // with the backend's.
        auto theirs = run_pacman(
            copy.root, {"-U", "--noconfirm", CACHE + "lib-1.0-1-x86_64.pkg.tar.zst"}, {"LC_ALL=C"});
        EXPECT_EQ(theirs.exit_code, 1);
        EXPECT_NE(theirs.out.find(reason), std::string::npos) << theirs.out;
    }

    const Strings both{"lib=1.0-1", "user=1.0-1"};
    auto preview = run_json(system.root, {"downgrade", "--dry-run", both[0], both[1]});
    EXPECT_EQ(preview["status"], "possible");
    // Only a dry run and a refusal have come before and -Up merely prints, so this oracle can use
    // the system itself instead of a copy.
    EXPECT_EQ(printed(preview["install"], "new_version"),
              pacman_print(system.root, {"-Up", CACHE + "lib-1.0-1-x86_64.pkg.tar.zst",
                                         CACHE + "user-1.0-1-x86_64.pkg.tar.zst"}));
    // With --hold the two packages are also put on the ignore list once downgraded, which
    // list-ignored and the upgrade preview below confirm.
    auto done = run_json(system.root, {"downgrade", "--hold", both[0], both[1]});
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["held"], json({"lib", "user"}));
    EXPECT_EQ(done["transaction_id"], system.newest()["id"]);
    EXPECT_EQ(pacman_set(system.root, {"-Q", "lib", "user"}), (Set{"lib 1.0-1", "user 1.0-1"}));
    EXPECT_EQ(run_json(system.root, {"list-ignored"})["packages"], json({"lib", "user"}));
    // upgrade leaves them where they are, and says so.
    auto upgrade = run_json(system.root, {"upgrade", "--dry-run"});
    // app still goes up and brings newdep with it. The two held packages are missing from the plan
    // and turn up only as warnings.
    EXPECT_EQ(printed(upgrade["install"], "new_version"), (Strings{"newdep 1.0-1", "app 2.0-1"}));
    EXPECT_EQ(upgrade["warnings"], json({"lib: ignoring package upgrade (1.0-1 => 2.0-1)",
                                         "user: ignoring package upgrade (1.0-1 => 2.0-1)"}));
}

TEST(Downgrade, WhatPacmanDashURefusesIsRefusedWithItsReason) {
    struct Case {
        std::string name;
        // An empty conf_from leaves the file alone.
        std::string conf_from, conf_to;  // a change to pacman.conf
        Strings targets;
        std::string kind;
        // Compared with the end of the backend's message, since a message may begin with the
        // archive's path, which differs with each temporary directory.
        std::string reason;  // after the archive's directory
    };
    const std::vector<Case> cases = {
        {"a signature LocalFileSigLevel demands",
         "LocalFileSigLevel = Never",
         "LocalFileSigLevel = Required",
         {"lib=1.0-1", "user=1.0-1"},
         "signature",
         "lib-1.0-1-x86_64.pkg.tar.zst': package missing required signature"},
        {"another architecture",
         "",
         "",
         {"lib=1.5-1"},
         "invalid_architecture",
         "package lib-1.5-1-aarch64 does not have a valid architecture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UndoSystem system;
        if (!c.conf_from.empty()) {
            auto conf = read_text(system.root / "etc/pacman.conf");
            // The text to replace must occur in the fixture's pacman.conf: replace throws
            // out_of_range when find returns npos.
            conf.replace(conf.find(c.conf_from), c.conf_from.size(), c.conf_to);
            write_text(system.root / "etc/pacman.conf", conf);
        }
        auto before = system.databases();
        Strings args{"downgrade", "--dry-run"};
        args.insert(args.end(), c.targets.begin(), c.targets.end());
        auto preview = run_json(system.root, args);
        EXPECT_EQ(preview["status"], "refused");
        ASSERT_FALSE(preview["refusals"].empty());
        EXPECT_EQ(preview["refusals"][0]["kind"], c.kind);
        EXPECT_TRUE(preview["refusals"][0]["reason"].get<std::string>().ends_with(c.reason))
            << preview["refusals"][0]["reason"];
        // Takes out "--dry-run", the second argument, so the same targets are now refused in a
        // real run.
        args.erase(args.begin() + 1);
        EXPECT_EQ(run_in(system.root, args).exit_code, 1);
        EXPECT_EQ(system.databases(), before);

        auto version = c.targets[0].substr(c.targets[0].find('=') + 1);
        auto file = c.kind == "signature" ? "lib-1.0-1-x86_64.pkg.tar.zst"
                                          : "lib-1.5-1-aarch64.pkg.tar.zst";
        auto theirs = run_pacman(system.root, {"-U", "--noconfirm", CACHE + file}, {"LC_ALL=C"});
        EXPECT_EQ(theirs.exit_code, 1);
        // Both streams are searched, so it does not matter on which of them pacman prints the
        // reason.
        EXPECT_NE((theirs.out + theirs.err).find(c.reason), std::string::npos)
            << theirs.out << theirs.err;
    }
    UndoSystem system;
    // A version with no archive at all is a plain error naming package and version.
    auto missing = run_in(system.root, {"downgrade", "lib=0.9-1"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(lines_of(missing.err).at(0),
              "error: Failed to downgrade: no archive of lib 0.9-1 in the package cache");
}

// The local database's entries are looked at as far as each command has
// libalpm read them: versions and list-cache read their names only,
// set-reason their desc files, a preview of pacman -U also the file lists
// of the packages it replaces. A FIFO there would block libalpm's read.
TEST(HostileLocalEntries, EachCommandLooksAtWhatLibalpmReads) {
    UndoSystem system;
    fs::path local = system.root / "var/lib/pacman/local";
    // Opening a FIFO for reading waits until there is a writer, and there is none here. The limit
    // of 20 seconds turns such a hang into a non-zero exit code that the checks below report.
    auto timed = [&](const Strings& args) {
        Strings argv{"timeout", "20", backend_path(), "--sysroot", system.root.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    };
    fs::remove(local / "lib-2.0-1/files");
    ASSERT_EQ(::mkfifo((local / "lib-2.0-1/files").c_str(), 0644), 0);
    // None of these commands needs lib's file list, so the FIFO in its place must not disturb
    // them.
    for (const Strings& args : {Strings{"versions", "lib"}, Strings{"list-cache"},
                                Strings{"set-reason", "--dry-run", "explicit", "lib"}}) {
        auto result = timed(args);
        EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
    }
    // The downgrade replaces lib 2.0-1, so its file list would be read. The FIFO is noticed
    // beforehand and named in the error.
    auto previewed = timed({"downgrade", "--dry-run", "lib=1.0-1", "user=1.0-1"});
    EXPECT_EQ(previewed.exit_code, 1);
    EXPECT_NE(previewed.err.find("caused by: lib-2.0-1/files is not a regular file"),
              std::string::npos)
        << previewed.err;

    // Now the desc file of a package that the command does not name. set-reason for lib still
    // refuses, so it looks at the desc files of other packages too. The FIFO left in lib's files
    // entry is no obstacle to it, as the loop above showed.
    fs::remove(local / "solo-1.0-1/desc");
    ASSERT_EQ(::mkfifo((local / "solo-1.0-1/desc").c_str(), 0644), 0);
    auto marked = timed({"set-reason", "--dry-run", "explicit", "lib"});
    EXPECT_EQ(marked.exit_code, 1);
    EXPECT_NE(marked.err.find("caused by: solo-1.0-1/desc is not a regular file"),
              std::string::npos)
        << marked.err;
    // versions reads only the names of the entries, so even solo's own broken desc does not stop
    // it.
    EXPECT_EQ(timed({"versions", "solo"}).exit_code, 0);
}

TEST(SetReason, BothWaysAsPacmanDashDAndOrphansSeesIt) {
    struct Case {
        Strings names;
        std::string reason;
        std::string flag;
    };
    const std::vector<Case> cases = {
        {{"solo", "app"}, "dependency", "--asdeps"},
        {{"lib", "tooldep", "solo"}, "explicit", "--asexplicit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        UndoSystem system;
        // pacman -D makes the same change here, and the two systems are compared afterwards.
        UndoSystem copy;
        Strings args{"set-reason", c.reason};
        args.insert(args.end(), c.names.begin(), c.names.end());
        auto preview = run_json(system.root, {args[0], args[1], "--dry-run", "--", c.names[0]});
        EXPECT_EQ(preview["dry_run"], true);
        auto record = run_json(system.root, args);
        EXPECT_EQ(record["status"], "done");
        Strings theirs{"-D", c.flag};
        theirs.insert(theirs.end(), c.names.begin(), c.names.end());
        ASSERT_EQ(run_pacman(copy.root, theirs).exit_code, 0);
        EXPECT_EQ(system.installed(), copy.installed());
        // Orphans are dependencies that no installed package requires, so a changed reason can add
        // or remove one. pacman's -Qdtq gives the names to expect.
        auto orphans = run_json(system.root, {"orphans"});
        Set names;
        for (const auto& o : orphans["orphans"]) names.insert(o["name"].get<std::string>());
        EXPECT_EQ(names, pacman_set(copy.root, {"-Qdtq"}));
    }
    UndoSystem system;
    auto absent = run_in(system.root, {"set-reason", "explicit", "newdep"});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_EQ(lines_of(absent.err).at(0),
              "error: Failed to set-reason: package 'newdep' is not installed");
}

}  // namespace
}  // namespace tessera::test

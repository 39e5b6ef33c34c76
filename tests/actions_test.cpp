/*
 * Runs the backend's package actions on temporary copies of a small fixture system and holds the
 * results against pacman's own. A typical test builds an ActionsSystem, snapshots pacman's
 * databases, runs a command and compares the JSON record, exit status or error text, then checks
 * that the databases changed or stayed as expected. Where pacman serves as the oracle it usually
 * gets a fresh copy of the same system. HeldPacman stands in for pacman where a transaction must
 * be kept open while another is tried.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"
#include "util/text.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The default configuration puts kept on the backend's own ignore list. pacman does not know that
// list, which is why the upgrade case of the first test passes --ignore kept to pacman.
constexpr const char* IGNORING_KEPT = R"({"ignored_packages":["kept"]})";

// A copy of the actions system with the backend's configuration `config`.
struct ActionsSystem {
    // Declared before root, whose initializer reads it; members are initialized in declaration
    // order.
    TempDir dir;
    fs::path root = dir.path() / "root";

    explicit ActionsSystem(const std::string& config = IGNORING_KEPT) {
        copy_tree(fixture_dir() / "actions", root);
        // copy_tree does not keep times: the sync databases must stay older
        // than the repositories' for a refresh to download them.
        for (const char* db : {"core.db", "extra.db"}) {
            struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
            ::utimensat(AT_FDCWD, (root / "var/lib/pacman/sync" / db).c_str(), old, 0);
        }
        // Written after the copy, so that this configuration wins over one that the tree brings
        // along.
        write_text(root / "etc/tessera/config.json", config);
    }
    // pacman's local and sync databases, byte for byte.
    std::map<std::string, std::string> databases() const {
        // Tests take this map before and after a command; equal maps mean that no file there was
        // added, lost or rewritten with other content. pacman's lock file db.lck lies in the same
        // directory and so is part of the map.
        return files_under(root / "var/lib/pacman");
    }
    std::string run_lock() const { return (root / "var/lib/tessera/scheduled-run.lock").string(); }
};

// What pacman's --print-format shows of a preview: "%n %v %r %s" of what
// -S installs, "%n %v %s" of what -R removes (-S prints no removals).
Strings printed_plan(const json& record) {
    Strings lines;
    for (const auto& p : record["install"]) {
        lines.push_back(fmt::format(
            "{} {} {} {}", p["name"].get<std::string>(), p["new_version"].get<std::string>(),
            p["repository"].get<std::string>(), p["download_size"].get<int64_t>()));
    }
    for (const auto& p : record["remove"]) {
        // An upgrade's record also lists packages that are replaced, such as oldname; counting
        // them would add lines that pacman's plan lacks.
        if (record["action"] != "remove") break;
        lines.push_back(fmt::format("{} {} {}", p["name"].get<std::string>(),
                                    p["version"].get<std::string>(),
                                    p["installed_size"].get<int64_t>()));
    }
    return lines;
}

// pacman's printed plan without what -Sy says while it refreshes.
Strings pacman_plan(const fs::path& root, const Strings& args) {
    Strings lines;
    for (const auto& line : pacman_lines(root, args)) {
        // Refresh messages begin with "::" and download lines with a space, while a plan line
        // begins with a package name, which can start with neither.
        if (!line.starts_with(":") && !line.starts_with(" ")) lines.push_back(line);
    }
    return lines;
}

// For each case the backend previews on one copy and pacman prints its plan on another; the two
// plans must match line for line, order included.
TEST(Actions, PreviewsEqualPacmansOwnAndChangeNothing) {
    const std::string install = "--print-format=%n %v %r %s";
    const std::string remove = "--print-format=%n %v %s";
    struct Case {
        Strings ours;
        Strings pacman;
    };
    // The first list is the backend's command without --dry-run, the second pacman's equivalent.
    // --needed is there because the backend skips a package that is up to date, which plain -S
    // would reinstall.
    const std::vector<Case> cases = {
        {{"install", "newapp"}, {"-Sp", "--needed", install, "newapp"}},
        // current is up to date; a provider is chosen; a group; a name twice
        {{"install", "current", "needsvirt", "bundle", "newlib", "newapp"},
         {"-Sp", "--needed", install, "current", "needsvirt", "bundle", "newlib", "newapp"}},
        {{"install", "--as-deps", "newapp"}, {"-Sp", "--needed", "--asdeps", install, "newapp"}},
        {{"remove", "app", "current"}, {"-Rp", remove, "app", "current"}},
        {{"remove", "--recursive", "tool"}, {"-Rps", remove, "tool"}},
        {{"upgrade"}, {"-Syup", "--ignore", "kept", install}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ours));
        ActionsSystem system;
        auto before = system.databases();
        Strings args = c.ours;
        // The flag goes straight after the subcommand: install newapp becomes install --dry-run
        // newapp.
        args.insert(args.begin() + 1, "--dry-run");
        auto record = run_json(system.root, args);
        EXPECT_EQ(record["status"], "possible");
        EXPECT_EQ(record["dry_run"], true);
        EXPECT_EQ(record["changes"], json::array());
        EXPECT_EQ(system.databases(), before);

        // pacman needs its own copy, because -Syup writes refreshed sync databases into the system
        // it runs on.
        ActionsSystem copy;
        auto theirs = pacman_plan(copy.root, c.pacman);
        // Two empty plans would be equal as well, so a pacman that printed nothing must fail the
        // test here.
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(printed_plan(record), theirs);
    }
}

// What the upgrade's preview says besides the plan: the replacement asked
// about and taken, the packages held back.
TEST(Actions, UpgradePreviewSaysWhatPacmanWouldAskAndHoldBack) {
    ActionsSystem system;
    auto record = run_json(system.root, {"upgrade", "--dry-run"});
    EXPECT_EQ(record["remove"],
              json::parse(R"([{"name":"oldname","version":"1.0-1","installed_size":1000,)"
                          R"("why":"replaced","by":"newname","operation":"remove"}])"));
    EXPECT_EQ(record["answers"],
              json::parse(R"([{"question":"replace","package":"oldname","options":["newname"],)"
                          R"("answer":"yes"}])"));
    EXPECT_EQ(record["warnings"], json({"held: ignoring package upgrade (1.0-1 => 1.5-1)",
                                        "kept: ignoring package upgrade (1.0-1 => 2.0-1)"}));
    // newname takes the place of oldname, and upa's size stays
    EXPECT_EQ(record["installed_size_change"], 0);
    std::map<std::string, std::string> operations;
    for (const auto& p : record["install"])
        operations[p["name"].get<std::string>()] = p["operation"].get<std::string>();
    // newname is an install and not an upgrade, as no earlier version of that name is present;
    // held and kept must not appear at all.
    EXPECT_EQ(operations,
              (std::map<std::string, std::string>{{"newname", "install"}, {"upa", "upgrade"}}));
    // As records, and why: pacman.conf's IgnorePkg holds held, the backend's
    // list kept; pacman.conf is named when both hold a package.
    const auto held_back =
        json::parse(R"([{"name":"held","installed_version":"1.0-1","held_version":"1.5-1",)"
                    R"("why":"pacman.conf"},{"name":"kept","installed_version":"1.0-1",)"
                    R"("held_version":"2.0-1","why":"ignore_list"}])");
    EXPECT_EQ(record["held_back"], held_back);
    ActionsSystem both(R"({"ignored_packages":["kept","held"]})");
    EXPECT_EQ(run_json(both.root, {"upgrade", "--dry-run"})["held_back"], held_back);

    // The same system can be used again, since a preview changes nothing. needsvirt needs virt,
    // which two packages provide, and the first option is the answer taken.
    auto provider = run_json(system.root, {"install", "--dry-run", "needsvirt"});
    EXPECT_EQ(provider["answers"],
              json::parse(R"([{"question":"select_provider","package":"virt",)"
                          R"("options":["prov-a","prov-b"],"answer":"prov-a"}])"));
}

// print mode skips the conflict check, so the oracle is pacman itself
// refusing on a copy.
TEST(Actions, WhatPacmanRefusesIsRefusedWithItsReasonAndNothingChanges) {
    // `kind` is the word a program can switch on; `reason` is pacman's sentence, searched for in
    // the backend's error and in pacman's output alike.
    struct Case {
        Strings args;
        std::string kind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"install", "clash"}, "conflict", "clash and other are in conflict"},
        {{"install", "broken"},
         "unresolvable_dependency",
         "unable to satisfy dependency 'missinglib' required by broken"},
        {{"install", "nosuch", "newapp"}, "not_found", "target not found: nosuch"},
        {{"remove", "libfoo"},
         "breaks_dependency",
         "removing libfoo breaks dependency 'libfoo' required by app"},
        {{"remove", "base"}, "held_package", "base is designated as a HoldPkg"},
        // a HoldPkg (by a glob) among the dependencies a removal takes along
        {{"remove", "--recursive", "app"}, "held_package", "libfoo is designated as a HoldPkg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ActionsSystem system;
        auto before = system.databases();
        Strings preview_args = c.args;
        preview_args.insert(preview_args.begin() + 1, "--dry-run");
        auto preview = run_json(system.root, preview_args);
        EXPECT_EQ(preview["status"], "refused");
        // Exactly one refusal is expected, and ASSERT ends the test before entry 0 is read when
        // there is none.
        ASSERT_EQ(preview["refusals"].size(), 1u) << preview.dump();
        EXPECT_EQ(preview["refusals"][0]["kind"], c.kind);
        EXPECT_EQ(preview["refusals"][0]["reason"], c.reason);

        // The action runs on the system the preview used: its refusal must carry the same reason,
        // leave standard output empty and change nothing.
        auto action = run_in(system.root, c.args);
        EXPECT_EQ(action.exit_code, 1);
        EXPECT_EQ(action.out, "");
        EXPECT_EQ(lines_of(action.err).at(0),
                  "error: Failed to " + c.args[0] + ": pacman would refuse the transaction");
        EXPECT_NE(action.err.find(c.reason), std::string::npos) << action.err;
        EXPECT_EQ(system.databases(), before);

        ActionsSystem copy;
        // Builds pacman's form of the request: remove --recursive app becomes -R --noconfirm -s
        // app. --noconfirm takes the default answer to each question, so pacman does not wait for
        // input.
        Strings pacman_args{c.args[0] == "install" ? "-S" : "-R", "--noconfirm"};
        if (c.args[1] == "--recursive") pacman_args.push_back("-s");
        for (const auto& name : c.args)
            if (name != c.args[0] && name != "--recursive") pacman_args.push_back(name);
        // The C locale keeps pacman's messages in untranslated English, without which the search
        // for the reason would depend on the machine's language.
        auto theirs = run_pacman(copy.root, pacman_args, {"LC_ALL=C"});
        EXPECT_EQ(theirs.exit_code, 1);
        EXPECT_NE((theirs.out + theirs.err).find(c.reason), std::string::npos)
            << theirs.out << theirs.err;
    }
}

TEST(Actions, InstallPullsInDependenciesWithTheReasonItForetold) {
    for (bool as_deps : {false, true}) {
        SCOPED_TRACE(as_deps);
        ActionsSystem system;
        Strings args{"install", "newapp"};
        if (as_deps) args.emplace_back("--as-deps");
        auto record = run_json(system.root, args);
        EXPECT_EQ(record["status"], "done");
        EXPECT_EQ(record["dry_run"], false);
        EXPECT_EQ(record["pacman_exit_status"], 0);
        // The changes stand in name order, not in the order of installation: newlib, the
        // dependency, goes in first.
        EXPECT_EQ(record["changes"],
                  json::parse(R"([{"name":"newapp","old_version":null,"new_version":"1.0-1"},)"
                              R"({"name":"newlib","old_version":null,"new_version":"1.0-1"}])"));
        auto dependencies = pacman_set(system.root, {"-Qdq"});
        // --as-deps changes the mark of the package asked for; newlib is a dependency either way.
        EXPECT_EQ(dependencies.contains("newapp"), as_deps);
        EXPECT_TRUE(dependencies.contains("newlib"));
        ASSERT_EQ(record["install"].size(), 2u);
        for (const auto& p : record["install"]) {
            // The reason foretold is compared with what pacman recorded, so newapp is "explicit"
            // in the first pass and "dependency" in the second.
            EXPECT_EQ(p["reason"], dependencies.contains(p["name"]) ? "dependency" : "explicit");
        }
    }
}

// newname replaced oldname and conflicts with it: pacman -U of oldname's
// archive asks to remove newname, which --noconfirm declines.
TEST(Actions, UndoOfAReplacementIsRefusedWithPacmansReason) {
    ActionsSystem system;
    // The upgrade has to succeed first, as it makes the replacement that undo then tries to
    // reverse.
    ASSERT_EQ(run_json(system.root, {"upgrade"})["status"], "done");
    auto before = system.databases();
    auto preview = run_json(system.root, {"undo", "--dry-run"});
    EXPECT_EQ(preview["status"], "refused");
    ASSERT_FALSE(preview["refusals"].empty());
    EXPECT_EQ(preview["refusals"][0]["kind"], "conflict");
    const std::string reason = "oldname and newname are in conflict";
    EXPECT_EQ(preview["refusals"][0]["reason"], reason);
    auto undo = run_in(system.root, {"undo"});
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_NE(undo.err.find(reason), std::string::npos) << undo.err;
    EXPECT_EQ(system.databases(), before);
    // pacman can run on the same system here: the refused undo left it as it was, and newname must
    // be installed for the conflict to arise.
    auto theirs =
        run_pacman(system.root,
                   {"-U", "--noconfirm", "/var/cache/pacman/pkg/oldname-1.0-1-x86_64.pkg.tar.zst"},
                   {"LC_ALL=C"});
    EXPECT_EQ(theirs.exit_code, 1);
    EXPECT_NE((theirs.out + theirs.err).find(reason), std::string::npos)
        << theirs.out << theirs.err;
}

TEST(Actions, InstallingWhatIsCurrentDoesNothingAndSaysSo) {
    ActionsSystem system;
    auto before = system.databases();
    auto record = run_json(system.root, {"install", "current"});
    EXPECT_EQ(record["status"], "nothing_to_do");
    EXPECT_EQ(record["install"], json::array());
    // Null, where a finished transaction has 0, since there is no exit status to report.
    EXPECT_EQ(record["pacman_exit_status"], nullptr);
    EXPECT_EQ(record["warnings"], json({"current-1.0-1 is up to date -- skipping"}));
    EXPECT_EQ(system.databases(), before);
}

// A file in the way is found only when pacman commits: the preview passes,
// pacman fails, and the record says so with what pacman said.
TEST(Actions, APacmanThatFailsIsReportedWithItsOutput) {
    ActionsSystem system;
    // newlib ships this same path, and no package owns the file written here, so pacman stops at
    // its file conflict check.
    write_text(system.root / "usr/share/newlib/VERSION", "in the way\n");
    auto before = system.databases();
    auto record = run_json(system.root, {"install", "newapp"});
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["pacman_exit_status"], 1);
    EXPECT_EQ(record["error"], "pacman -S failed with exit status 1");
    EXPECT_NE(record["pacman_output"].get<std::string>().find(
                  "newlib: /usr/share/newlib/VERSION exists in filesystem"),
              std::string::npos)
        << record["pacman_output"];
    // The file conflict stops the whole transaction, so newapp is not installed either.
    EXPECT_EQ(record["changes"], json::array());
    EXPECT_EQ(system.databases(), before);
}

TEST(Actions, RemoveRecursiveKeepsWhatOthersStillNeed) {
    ActionsSystem system;
    auto record = run_json(system.root, {"remove", "--recursive", "tool"});
    EXPECT_EQ(record["status"], "done");
    // The package asked for stands first with "asked", then the dependency that nothing needs any
    // more with "unneeded".
    EXPECT_EQ(record["remove"],
              json::parse(R"([{"name":"tool","version":"1.0-1","installed_size":1000,)"
                          R"("why":"asked","by":null,"operation":"remove"},{"name":"libbar",)"
                          R"("version":"1.0-1","installed_size":1000,"why":"unneeded","by":null,)"
                          R"("operation":"remove"}])"));
    EXPECT_EQ(record["changes"],
              json::parse(R"([{"name":"libbar","old_version":"1.0-1","new_version":null},)"
                          R"({"name":"tool","old_version":"1.0-1","new_version":null}])"));
    auto installed = pacman_set(system.root, {"-Qq"});
    EXPECT_FALSE(installed.contains("libbar"));
    EXPECT_TRUE(installed.contains("libshared"));  // other needs it
}

TEST(Actions, UpgradeAppliesEverythingButTheIgnored) {
    ActionsSystem system;
    auto record = run_json(system.root, {"upgrade"});
    EXPECT_EQ(record["status"], "done");
    EXPECT_EQ(record["pacman_exit_status"], 0);
    // A replacement shows up as two changes, a name gained and a name lost; upa, a plain upgrade,
    // has both versions in one.
    EXPECT_EQ(record["changes"],
              json::parse(R"([{"name":"newname","old_version":null,"new_version":"1.0-1"},)"
                          R"({"name":"oldname","old_version":"1.0-1","new_version":null},)"
                          R"({"name":"upa","old_version":"1.0-1","new_version":"1.1-1"}])"));
    // held by IgnorePkg, kept by the backend's list
    EXPECT_EQ(pacman_set(system.root, {"-Qu"}),
              (std::set<std::string>{"held 1.0-1 -> 1.5-1 [ignored]", "kept 1.0-1 -> 2.0-1"}));
    // The log line shows that pacman itself carried out the upgrade and wrote its log under this
    // root.
    EXPECT_NE(read_text(system.root / "var/log/pacman.log").find("upgraded upa (1.0-1 -> 1.1-1)"),
              std::string::npos);
}

// Each action must refuse while the lock file exists, whereas its preview still answers and
// reports the lock in refused_now.
TEST(Actions, NothingChangesWhilePacmansLockExists) {
    struct Case {
        Strings args;
        std::string preview = "possible";
    };
    const std::vector<Case> cases = {
        {{"upgrade"}},
        {{"install", "newapp"}},
        {{"remove", "app"}},
        {{"downgrade", "upa=1.0-1"}},
        {{"set-reason", "dependency", "app"}},
        // the newest transaction installed libraries that others need
        {{"undo"}, "nothing_to_do"},
    };
    for (const auto& [args, preview_status] : cases) {
        SCOPED_TRACE(args[0]);
        ActionsSystem system;
        write_text(system.root / "var/lib/pacman/db.lck", "");
        // Taken after the lock file is written, because the snapshot covers it too.
        auto before = system.databases();
        auto result = run_in(system.root, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).at(0),
                  "error: Failed to " + args[0] + ": pacman's lock file " +
                      (system.root / "var/lib/pacman/db.lck").string() + " exists");
        EXPECT_EQ(system.databases(), before);
        // A preview changes nothing, so the lock does not stop it; it says
        // that the action would be refused now.
        Strings preview = args;
        preview.insert(preview.begin() + 1, "--dry-run");
        auto record = run_json(system.root, preview);
        EXPECT_EQ(record["status"], preview_status);
        // Every action's record says why the action itself would be refused now.
        EXPECT_EQ(
            record["refused_now"],
            "pacman's lock file " + (system.root / "var/lib/pacman/db.lck").string() + " exists");
        fs::remove(system.root / "var/lib/pacman/db.lck");
        // With the lock gone the same preview reports null, so the field describes the moment of
        // the call and not the plan.
        EXPECT_EQ(run_json(system.root, preview)["refused_now"], nullptr);
    }
}

// A stand-in for pacman that waits before it runs the real one, so that a
// second transaction can be started while the first one holds the run lock.
struct HeldPacman {
    fs::path started;
    fs::path go;
    std::string setting;

    explicit HeldPacman(const fs::path& dir)
        : started(dir / "started"),
          go(dir / "go"),
          setting("TESSERA_PACMAN=" + (dir / "pacman").string()) {
        // The script creates `started`, checks for `go` every 0.05 seconds, then replaces itself
        // with the real pacman and the same arguments. Through exec the backend gets pacman's own
        // output and exit status.
        write_text(dir / "pacman", "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" +
                                       go.string() +
                                       "' ]; do sleep 0.05; done\nexec pacman \"$@\"\n");
        fs::permissions(dir / "pacman", fs::perms::owner_all);
    }
    bool wait_started() const {
        for (int i = 0; i < 6000 && !fs::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(started);
    }
    void release() const { write_text(go, ""); }
};

// The first command holds the run lock while its pacman waits; the second, started meanwhile, must
// be refused with the lock's path, and the first must still finish well.
TEST(Actions, OneTransactionAtATimeWithTheScheduledRuns) {
    const Strings scheduled{"scheduled-run"};
    struct Case {
        Strings first;
        Strings second;
        std::string refusal;  // the second's first line, before the lock's path
    };
    const std::vector<Case> cases = {
        {scheduled,
         {"install", "newapp"},
         "error: Failed to install: a scheduled run or another action holds "},
        {{"install", "newapp"},
         {"remove", "app"},
         "error: Failed to remove: a scheduled run or another action holds "},
        // an upgrade's preview refreshes the private copy the runs share
        {{"remove", "app"},
         {"upgrade", "--dry-run"},
         "error: Failed to preview the upgrade: a scheduled run or another action holds "},
        {{"upgrade"}, scheduled, "error: Failed to start a scheduled run: another run holds "},
        {{"install", "newapp"},
         {"downgrade", "upa=1.0-1"},
         "error: Failed to downgrade: a scheduled run or another action holds "},
        {{"install", "newapp"},
         {"undo"},
         "error: Failed to undo: a scheduled run or another action holds "},
        {{"install", "newapp"},
         {"set-reason", "explicit", "libfoo"},
         "error: Failed to set-reason: a scheduled run or another action holds "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first) + " then " +
                     ::testing::PrintToString(c.second));
        // This configuration replaces the default and switches the schedule on in upgrade mode, so
        // that scheduled-run has an upgrade to carry out and reaches pacman.
        ActionsSystem system(R"({"schedule":{"enabled":true,"mode":"upgrade"}})");
        HeldPacman pacman(system.dir.path());
        auto before = system.databases();
        // std::launch::async forces a thread of its own; a deferred call would not begin until
        // get(), and the wait below would time out.
        auto first = std::async(std::launch::async,
                                [&] { return run_in(system.root, c.first, {pacman.setting}); });
        ASSERT_TRUE(pacman.wait_started());
        auto second = run_in(system.root, c.second);
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(lines_of(second.err).at(0), c.refusal + system.run_lock());
        // Still unchanged, as the first transaction is waiting before the real pacman starts.
        EXPECT_EQ(system.databases(), before);
        // Must come before get(), which would otherwise wait for a pacman that is itself waiting
        // for `go`.
        pacman.release();
        auto done = first.get();
        EXPECT_EQ(done.exit_code, 0) << done.err;
    }
}

TEST(Actions, ProgressOfAnInstallArrivesInOrderOnTheDescriptor) {
    ActionsSystem system;
    auto events_file = system.dir.path() / "events";
    // Descriptor 3 of the backend leads to the events file, separate from standard output, which
    // must hold the one line of the final record.
    auto result = run_process_with_fd({backend_path(), "--sysroot", system.root.string(), "install",
                                       "newapp", "--progress-fd", "3"},
                                      3, events_file.string());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(lines_of(result.out).size(), 1u);
    EXPECT_EQ(json::parse(result.out)["status"], "done");

    Strings steps;
    std::set<std::string> downloaded;  // pacman starts the downloads in no fixed order
    for (const auto& line : lines_of(read_text(events_file))) {
        auto event = json::parse(line);  // throws, failing the test, on anything but JSON
        ASSERT_TRUE(event.is_object());
        // An event has the same five members whatever its type; those that do not apply are null.
        ASSERT_EQ(event.size(), 5u) << line;
        // Plain output and messages are left out of the sequence compared below.
        if (event["event"] == "output" || event["event"] == "message") continue;
        std::string step = event["event"].get<std::string>();
        // A download's name goes to the set and its count to the sequence, so the step reads
        // "download 1/2" whichever package came first.
        if (event["event"] == "download")
            downloaded.insert(event["name"].get<std::string>());
        else if (!event["name"].is_null())
            step += util::concat({" ", event["name"].get<std::string>()});
        if (!event["position"].is_null())
            step += fmt::format(" {}/{}", event["position"].get<int64_t>(),
                                event["total"].get<int64_t>());
        if (event["event"] == "step") step += util::concat({" ", event["line"].get<std::string>()});
        steps.push_back(step);
    }
    EXPECT_EQ(downloaded, (std::set<std::string>{"newlib-1.0-1-x86_64", "newapp-1.0-1-x86_64"}));
    EXPECT_EQ(steps, (Strings{
                         "step resolving dependencies...",
                         "step looking for conflicting packages...",
                         "step :: Retrieving packages...",
                         "download 1/2",
                         "download 2/2",
                         "step checking keyring...",
                         "step checking package integrity...",
                         "step loading package files...",
                         "step checking for file conflicts...",
                         "step :: Processing package changes...",
                         "install newlib 1/2",
                         "install newapp 2/2",
                     }));
}

// Malformed requests must fail before the backend touches the system, with status 1 for a name,
// version or id that it rejects and 2 for wrong use of the command line.
TEST(Actions, BadInputIsRefusedBeforeAnythingStarts) {
    struct Case {
        Strings args;
        int exit_code;
        std::string error;  // the first line on standard error, when it is ours
    };
    // The literal "new\x01" is split from "app" because a hex escape takes in the hex digits that
    // follow, and the a would join it. A bare -x is read as an option and ends in 2, while after
    // -- it is a package name and ends in 1.
    const std::vector<Case> cases = {
        {{"install", "new app"}, 1, "error: Invalid package name 'new app'"},
        {{"install", "newapp",
          "new\x01"
          "app"},
         1,
         "error: Invalid package name 'new\\x01app'"},
        {{"remove", "--", "-x"}, 1, "error: Invalid package name '-x'"},
        {{"remove", "-x"}, 2, ""},
        {{"install"}, 2, ""},
        {{"remove", "--dry-run"}, 2, ""},
        {{"install", "--progress-fd", "9", "newapp"}, 2, ""},  // not open
        {{"install", "--progress-fd", "1", "newapp"}, 2, ""},  // the response's own
        {{"upgrade", "--progress-fd", "x"}, 2, ""},
        {{"downgrade", "upa"}, 1, "error: Invalid downgrade target 'upa'"},
        {{"downgrade", "up a=1.0-1"}, 1, "error: Invalid package name 'up a'"},
        {{"downgrade", "upa=1.0 1"}, 1, "error: Invalid package version '1.0 1'"},
        {{"downgrade", "--progress-fd", "9", "upa=1.0-1"}, 2, ""},
        {{"undo", "12-nothex"}, 1, "error: Invalid transaction id '12-nothex'"},
        {{"undo", "--progress-fd", "1"}, 2, ""},
        {{"set-reason", "sometimes", "app"}, 2, ""},
        {{"set-reason", "explicit"}, 2, ""},
        {{"set-reason", "explicit", "--", "-x"}, 1, "error: Invalid package name '-x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ActionsSystem system;
        auto before = system.databases();
        auto result = run_in(system.root, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, "");
        if (!c.error.empty()) {
            EXPECT_EQ(lines_of(result.err).at(0), c.error);
        }
        EXPECT_EQ(system.databases(), before);
        // The run lock lies in this directory, so its absence shows that the command ended before
        // it even took the lock.
        EXPECT_FALSE(fs::exists(system.root / "var/lib/tessera"));
    }
}

}  // namespace
}  // namespace tessera::test

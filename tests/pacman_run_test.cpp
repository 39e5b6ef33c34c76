#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

// How the actions and the scheduled upgrades run pacman, and what their
// records say of it.
namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr const char* UPGRADING = R"({"schedule":{"enabled":true,"mode":"upgrade"}})";

// A copy of a fixture system with the backend's configuration `config`.
struct System {
    TempDir dir;
    fs::path root = dir.path() / "root";

    System(const char* fixture, const std::string& config) {
        copy_tree(fixture_dir() / fixture, root);
        write_text(root / "etc/tessera/config.json", config);
    }
    // The administrator's own setting in cfgpkg's backup file: the upgrade
    // keeps it and installs the package's as .pacnew.
    void edit_config() const { write_text(root / "etc/cfgpkg.conf", "setting=local\n"); }
    // A post-transaction hook whose command the root does not have: pacman
    // says "error: command failed to execute correctly" and exits 0.
    void add_failing_hook() const {
        write_text(root / "etc/pacman.d/hooks/check.hook",
                   "[Trigger]\nOperation = Install\nOperation = Upgrade\nOperation = Remove\n"
                   "Type = Package\nTarget = *\n\n[Action]\nDescription = Checking the "
                   "configuration\nWhen = PostTransaction\nExec = /usr/bin/true\n");
    }
    // A stand-in for pacman (TESSERA_PACMAN): a shell script.
    std::string stand_in(const std::string& script) const {
        fs::path program = dir.path() / "pacman";
        write_text(program, "#!/bin/sh\n" + script + "\n");
        fs::permissions(program, fs::perms::owner_all);
        return "TESSERA_PACMAN=" + program.string();
    }
    json last_run() const { return json::parse(read_text(root / "var/lib/tessera/last-run.json")); }
};

// pacman's error and warning lines, without the step the record puts first.
Strings without_steps(const json& warnings) {
    Strings lines;
    for (const auto& warning : warnings) {
        std::string text = warning.get<std::string>();
        size_t at = std::min(text.find("error: "), text.find("warning: "));
        if (at != std::string::npos) lines.push_back(text.substr(at));
    }
    return lines;
}

Strings errors_and_warnings(const ProcessResult& pacman) {
    Strings lines;
    for (const auto& line : lines_of(pacman.out + pacman.err))
        if (line.starts_with("error: ") || line.starts_with("warning: ")) lines.push_back(line);
    return lines;
}

// What config-files says of `path` now.
json config_file(const fs::path& root, const std::string& path) {
    auto listed = run_json(root, {"config-files"});
    for (const auto& file : listed["files"])
        if (file["path"] == path) return file;
    return nullptr;
}

TEST(PacmanRun, WhatPacmanReportsWhileItActsIsInTheRecord) {
    struct Case {
        Strings args;
        bool failing_hook;
        std::string status;
        Strings warnings;
        std::string config_file;  // the one the action wrote, under /etc
    };
    const std::string hook_failed =
        "hook 'Checking the configuration': error: command failed to execute correctly";
    const std::string pacnew =
        "upgrading cfgpkg: warning: /etc/cfgpkg.conf installed as /etc/cfgpkg.conf.pacnew";
    const std::vector<Case> cases = {
        {{"upgrade"}, true, "done_with_errors", {pacnew, hook_failed}, "cfgpkg.conf.pacnew"},
        // a warning alone is no error
        {{"upgrade"}, false, "done", {pacnew}, "cfgpkg.conf.pacnew"},
        {{"remove", "savepkg"},
         true,
         "done_with_errors",
         {"removing savepkg: warning: /etc/savepkg.conf saved as /etc/savepkg.conf.pacsave",
          hook_failed},
         "savepkg.conf.pacsave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + (c.failing_hook ? " with the hook" : ""));
        System system("reports", "{}");
        System copy("reports", "{}");
        for (const auto* s : {&system, &copy}) {
            s->edit_config();
            write_text(s->root / "etc/savepkg.conf", "save=local\n");
            if (c.failing_hook) s->add_failing_hook();
        }
        auto record = run_json(system.root, c.args);
        EXPECT_EQ(record["status"], c.status);
        EXPECT_EQ(record["pacman_exit_status"], 0);
        EXPECT_EQ(record["error"], nullptr);
        EXPECT_EQ(record["warnings"], json(c.warnings));
        EXPECT_EQ(record["pacman_output"].is_string(), c.status == "done_with_errors");

        // The oracle: what pacman itself prints for the same on a copy.
        auto theirs = run_pacman(copy.root,
                                 {c.args[0] == "upgrade" ? "-Syu" : "-R", "--noconfirm",
                                  "--noprogressbar", c.args[0] == "upgrade" ? "--" : c.args[1]},
                                 {"LC_ALL=C"});
        EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
        EXPECT_EQ(without_steps(record["warnings"]), errors_and_warnings(theirs));

        // The file, as config-files reports it.
        std::string path = (system.root / "etc" / c.config_file).string();
        ASSERT_EQ(record["config_files"].size(), 1u) << record["config_files"];
        EXPECT_EQ(record["config_files"][0], config_file(system.root, path));
    }
}

// The same run, warnings and statuses as an action's.
TEST(PacmanRun, AScheduledUpgradeRecordsWhatPacmanReported) {
    System system("reports", UPGRADING);
    system.edit_config();
    system.add_failing_hook();
    auto result =
        run_in(system.root, {"scheduled-run"}, {"TESSERA_NEWS_URL=http://127.0.0.1:1/feeds/news/"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto record = json::parse(result.out);
    EXPECT_EQ(record["status"], "done_with_errors");
    EXPECT_EQ(record["upgraded"],
              json::parse(R"([{"name":"cfgpkg","old_version":"1.0-1","new_version":"2.0-1"}])"));
    Strings pacman_lines;
    for (const auto& warning : record["warnings"]) {
        if (!warning.get<std::string>().starts_with("The news"))
            pacman_lines.push_back(warning.get<std::string>());
    }
    EXPECT_EQ(pacman_lines,
              (Strings{"upgrading cfgpkg: warning: /etc/cfgpkg.conf installed as "
                       "/etc/cfgpkg.conf.pacnew",
                       "hook 'Checking the configuration': error: command failed to execute "
                       "correctly"}));
    ASSERT_EQ(record["config_files"].size(), 1u);
    EXPECT_EQ(record["config_files"][0]["path"], (system.root / "etc/cfgpkg.conf.pacnew").string());
    EXPECT_EQ(system.last_run(), record);
    EXPECT_EQ(run_json(system.root, {"last-run"}), record);  // read back through the decoder
}

// A stand-in pacman that is killed at once or fails without a word: the
// action's record says so, and a scheduled run saves its record.
TEST(PacmanRun, APacmanThatPrintsNothingOrIsKilledGivesAFailedRecord) {
    struct Case {
        std::string script;
        int exit_status;
        json signal;
        std::string error;  // after "pacman -S" or "pacman -Syu"
    };
    const std::vector<Case> cases = {
        {"kill -KILL $$", 137, "SIGKILL", " was ended by SIGKILL (exit status 137)"},
        {"exit 1", 1, nullptr, " failed with exit status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        System actions("actions", "{}");
        auto result = run_in(actions.root, {"install", "newapp"}, {actions.stand_in(c.script)});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        auto record = json::parse(result.out);
        EXPECT_EQ(record["status"], "failed");
        EXPECT_EQ(record["pacman_exit_status"], c.exit_status);
        EXPECT_EQ(record["pacman_signal"], c.signal);
        EXPECT_EQ(record["error"], "pacman -S" + c.error);
        EXPECT_EQ(record["pacman_output"], "");
        EXPECT_EQ(record["time_limit_reached"], false);

        System upgradable("upgradable", UPGRADING);
        auto run = run_in(
            upgradable.root, {"scheduled-run"},
            {upgradable.stand_in(c.script), "TESSERA_NEWS_URL=http://127.0.0.1:1/feeds/news/"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(lines_of(run.err).at(0), "error: pacman -Syu" + c.error);
        auto saved = upgradable.last_run();
        EXPECT_EQ(saved["status"], "failed");
        EXPECT_EQ(saved["pacman_exit_status"], c.exit_status);
        EXPECT_EQ(saved["pacman_signal"], c.signal);
        EXPECT_EQ(saved["error"], "pacman -Syu" + c.error);
    }
}

// The backend ignores SIGPIPE; pacman, its hooks and its scriptlets must
// not inherit that. The stand-in's grep shows what it was started with.
TEST(PacmanRun, PacmanStartsWithDefaultSignalsAndNoneBlocked) {
    System system("actions", "{}");
    fs::path status = system.dir.path() / "status";
    auto record = run_json(
        system.root, {"install", "newapp"},
        {system.stand_in("grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + status.string() + "'")});
    EXPECT_EQ(record["status"], "done");
    EXPECT_EQ(read_text(status), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// At the time limit pacman gets SIGINT, at which it stops between two
// packages and removes db.lck; SIGTERM and SIGKILL only for one that goes
// on. The stand-ins log the signals they get.
TEST(PacmanRun, AtTheTimeLimitPacmanIsAskedToStopBeforeItIsKilled) {
    struct Case {
        std::string traps;
        std::string received;
        int exit_status;
        json signal;
    };
    const std::vector<Case> cases = {
        {"trap 'echo INT >> \"$log\"; exit 130' INT", "INT\n", 130, nullptr},
        {"trap 'echo INT >> \"$log\"' INT; trap 'echo TERM >> \"$log\"' TERM", "INT\nTERM\n", 137,
         "SIGKILL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traps);
        System system("actions", "{}");
        fs::path log = system.dir.path() / "signals";
        auto pacman = system.stand_in("log='" + log.string() + "'; " + c.traps +
                                      "; while :; do sleep 0.05; done");
        auto record =
            run_json(system.root, {"install", "newapp"}, {pacman, "TESSERA_PACMAN_TIMEOUT=1"});
        EXPECT_EQ(record["status"], "failed");
        EXPECT_EQ(record["time_limit_reached"], true);
        EXPECT_EQ(record["pacman_exit_status"], c.exit_status);
        EXPECT_EQ(record["pacman_signal"], c.signal);
        EXPECT_EQ(record["error"],
                  fmt::format("pacman -S did not finish within its time limit of 1 second and "
                              "was stopped (exit status {})",
                              c.exit_status));
        EXPECT_EQ(read_text(log), c.received);
    }

    // Real pacman, held up reading a package that never comes (a FIFO in
    // place of the file its file:// server serves), leaves no db.lck: the
    // next action runs.
    System system("actions", "{}");
    fs::path package = system.root / "srv/repo/extra/newlib-1.0-1-x86_64.pkg.tar.zst";
    fs::remove(package);
    ASSERT_EQ(::mkfifo(package.c_str(), 0644), 0);
    auto record = run_json(system.root, {"install", "newapp"}, {"TESSERA_PACMAN_TIMEOUT=2"});
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["time_limit_reached"], true);
    EXPECT_EQ(record["pacman_exit_status"], 130);
    EXPECT_FALSE(fs::exists(system.root / "var/lib/pacman/db.lck"));
    EXPECT_EQ(run_json(system.root, {"remove", "app"})["status"], "done");

    auto bad = run_in(system.root, {"install", "newapp"}, {"TESSERA_PACMAN_TIMEOUT=soon"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(lines_of(bad.err).at(0),
              "error: Invalid TESSERA_PACMAN_TIMEOUT 'soon': expected whole seconds from 1 to "
              "31622400");
}

// A bound, not a measurement (bench/hostile_memory.sh measures): the
// backend's peak resident memory stays far below what pacman printed.
TEST(PacmanRun, MemoryDoesNotGrowWithPacmansOutput) {
    constexpr long FLOOD = 256L << 20;
    System system("actions", "{}");
    auto pacman = system.stand_in(fmt::format(
        "yes \"$(printf '%0999d' 0)\" | head -c {}; echo; echo 'error: the last line'; exit 1",
        FLOOD));
    // Under AddressSanitizer freed memory is held back (its quarantine, 256
    // MiB by default) and would count as growth.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string sanitizer =
        fmt::format("ASAN_OPTIONS={}:quarantine_size_mb=8", asan != nullptr ? asan : "");
    auto record = run_json(system.root, {"install", "newapp"}, {pacman, sanitizer});
    EXPECT_EQ(record["status"], "failed");
    auto tail = lines_of(record["pacman_output"].get<std::string>());
    ASSERT_EQ(tail.size(), 20u);
    EXPECT_EQ(tail.back(), "error: the last line");
    EXPECT_EQ(record["warnings"], json({"error: the last line"}));
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss * 1024, FLOOD / 2);  // ru_maxrss is in KiB
}

}  // namespace
}  // namespace tessera::test

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/backend.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

struct Failure {
    int exit_code;
    std::vector<std::string> err;
};

// Runs a command that is expected to fail and checks that nothing reached standard output. The
// exit code is left to the caller; err holds one element per line, the error first and its cause
// after it.
Failure fail(const fs::path& root, const std::vector<std::string>& args) {
    auto result = run_in(root, args);
    EXPECT_EQ(result.out, "");
    return {result.exit_code, lines_of(result.err)};
}

TEST(IgnoreCommands, KeepTheListInTheFile) {
    TempDir dir;
    auto root = dir.path().string();
    // No file yet: the defaults, and the first change creates directory and file.
    EXPECT_EQ(run_json(root, {"list-ignored"}), json::parse(R"({"packages":[],"total":0})"));
    // Reading must not create the file; only a change does.
    EXPECT_FALSE(fs::exists(dir.path() / "etc/tessera/config.json"));
    EXPECT_EQ(
        run_json(root, {"ignore", "linux"}),
        json::parse(
            R"({"success":true,"package":"linux","message":"Package 'linux' is now ignored"})"));
    EXPECT_EQ(run_json(root, {"ignore", "nvidia"})["success"], true);
    // Ignoring a name twice is answered with success false and a message, and the list below still
    // holds it once.
    auto again = run_json(root, {"ignore", "linux"});
    EXPECT_EQ(again["success"], false);
    EXPECT_EQ(again["message"], "Package 'linux' is already ignored");
    EXPECT_EQ(run_json(root, {"list-ignored"}),
              json::parse(R"({"packages":["linux","nvidia"],"total":2})"));
    // Names are matched by case, so "Linux" does not remove "linux".
    EXPECT_EQ(run_json(root, {"unignore", "Linux"})["success"], false);
    EXPECT_EQ(run_json(root, {"unignore", "linux"})["success"], true);
    EXPECT_EQ(run_json(root, {"list-ignored"})["packages"], json({"nvidia"}));

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "etc/tessera/config.json").c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so a stray one
    // fails too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((dir.path() / "etc/tessera").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Keys unknown to us are dropped by the next save.
    write_text(dir.path() / "etc/tessera/config.json",
               R"({"ignored_packages":["a"],"future_key":1})");
    run_json(root, {"ignore", "b"});
    EXPECT_EQ(read_text(dir.path() / "etc/tessera/config.json").find("future_key"),
              std::string::npos);
}

TEST(IgnoreCommands, RefuseWhatCannotBeAPackageName) {
    TempDir dir;
    write_text(dir.path() / "etc/tessera/config.json", "{\"ignored_packages\": [\"a\"]}");
    for (const std::string name : {"", " linux", "-rf", ".x", "a\nb", "x;y"}) {
        SCOPED_TRACE(name);
        // The "--" ends the options, so "-rf" reaches the name check and gets exit code 1 instead
        // of being parsed as an option.
        auto failure = fail(dir.path(), {"ignore", "--", name});
        EXPECT_EQ(failure.exit_code, 1);
        ASSERT_FALSE(failure.err.empty());
        // Only the start of the message is compared, because the name that follows may itself
        // contain a newline.
        EXPECT_EQ(failure.err[0].rfind("error: Invalid package name '", 0), 0u) << failure.err[0];
    }
    // The file must be the same byte for byte, so a refused name causes no rewrite.
    EXPECT_EQ(read_text(dir.path() / "etc/tessera/config.json"), "{\"ignored_packages\": [\"a\"]}");
}

TEST(ConfigFile, FailuresNameTheFileAndTheCause) {
    TempDir dir;
    auto root = dir.path();
    auto config = (root / "etc/tessera/config.json").string();

    write_text(root / "etc/tessera/config.json", R"({"schedule":{"mode":"weekly"}})");
    EXPECT_EQ(
        fail(root, {"list-ignored"}).err,
        (std::vector<std::string>{
            "error: Failed to parse config from " + config,
            "caused by: unknown variant `weekly`, expected `check` or `upgrade` for `mode`"}));

    // A lone \xe9 is "é" in Latin-1 but starts an unfinished sequence in UTF-8. The failure is
    // reported as one of reading, before any JSON parsing.
    write_text(root / "etc/tessera/config.json", "{\"ignored_packages\":[\"caf\xe9\"]}");
    EXPECT_EQ(fail(root, {"list-ignored"}).err,
              (std::vector<std::string>{"error: Failed to read config from " + config,
                                        "caused by: stream did not contain valid UTF-8"}));

    // A directory where the file should be.
    fs::remove(config);
    fs::create_directories(config);
    EXPECT_EQ(fail(root, {"list-ignored"}).err[0], "error: Failed to read config from " + config);
    // A change reads the stored list first, so it fails with the same message as a plain listing.
    EXPECT_EQ(fail(root, {"ignore", "x"}).err[0], "error: Failed to read config from " + config);

    // A file where the directory should be.
    TempDir other;
    write_text(other.path() / "etc/tessera", "not a directory");
    auto open_failure = fail(other.path(), {"list-ignored"});
    // "Not a directory" is an error, unlike a file that does not exist, which stands for the
    // defaults.
    EXPECT_EQ(open_failure.err,
              (std::vector<std::string>{"error: Failed to open config from " +
                                            (other.path() / "etc/tessera/config.json").string(),
                                        "caused by: Not a directory"}));
    // The changing command fails earlier than the listing, while making the directory.
    auto create_failure = fail(other.path(), {"ignore", "x"});
    EXPECT_EQ(create_failure.err.at(0), "error: Failed to create config directory \"" +
                                            (other.path() / "etc/tessera").string() + "\"");
}

TEST(ConfigFile, AFailedSaveLeavesTheOldFile) {
    TempDir dir;
    auto config = dir.path() / "etc/tessera/config.json";
    auto root = dir.path().string();
    // Puts a valid file in place first, so there is old content for the failed save to spare.
    run_json(root, {"ignore", "keep-me"});
    std::string before = read_text(config);
    // A file size limit of zero makes every write fail (EFBIG).
    auto result = run_process(
        {"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" --sysroot \"$1\" ignore other",
         backend_path(), root});
    // The empty trap makes the shell ignore SIGXFSZ, and exec passes that on to the backend.
    // Without it the signal would kill the process at its first write, and no error message could
    // be checked.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_of(result.err).at(0), "error: Failed to write config to " + config.string());
    EXPECT_EQ(read_text(config), before);
    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config.parent_path())) ++files;
    EXPECT_EQ(files, 2u);  // config.json and its lock file
}

TEST(ConfigFile, ConcurrentChangesAreAllKept) {
    TempDir dir;
    auto root = dir.path().string();
    // Creates the file before the threads start and adds one name to the twenty that follow.
    run_json(root, {"ignore", "first"});
    constexpr int kWriters = 20;
    std::vector<std::thread> threads;
    // Sized in advance so that each thread writes its own element; no lock is needed and the
    // vector never reallocates under them.
    std::vector<ProcessResult> results(kWriters);
    std::atomic<bool> writing{true};
    std::vector<ProcessResult> reads;
    // Lists over and over while the writers run. Only this thread touches reads until it is
    // joined.
    std::thread reader([&] {
        while (writing) reads.push_back(run_in(root, {"list-ignored"}));
    });
    for (int i = 0; i < kWriters; ++i) {
        // i is captured by value, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            results[static_cast<size_t>(i)] = run_in(root, {"ignore", "pkg" + std::to_string(i)});
        });
    }
    for (auto& t : threads) t.join();
    // Must come before the join, or the reader would loop forever.
    writing = false;
    reader.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    auto list = run_json(root, {"list-ignored"});
    // 20 writers and "first" make 21. If two writers started from the same old list, the later
    // save would drop the other's name and the total would be lower.
    EXPECT_EQ(list["total"], kWriters + 1);
    // With no reads the loop below would check nothing.
    EXPECT_FALSE(reads.empty());
    for (const auto& r : reads) {
        // A listing that met a half-written file would fail to parse it and exit with an error.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(json::accept(r.out)) << r.out;
    }
}

struct Recorder {
    TempDir dir;
    fs::path log = dir.path() / "systemctl.log";
    // Gives the environment for one backend run. The defaults suit commands that only need to
    // succeed; show supplies the timer properties for get-schedule, and exit 1 plays a systemctl
    // that fails.
    std::vector<std::string> env(const std::string& show = "", int exit = 0) const {
        return {"TESSERA_SYSTEMCTL=" +
                    (fs::path(TESSERA_TEST_SOURCE) / "fixtures/recording_systemctl.sh").string(),
                "RECORD_SYSTEMCTL_LOG=" + log.string(), "RECORD_SYSTEMCTL_SHOW=" + show,
                "RECORD_SYSTEMCTL_EXIT=" + std::to_string(exit)};
    }
    // Returns the calls in order. The log grows over a whole test, so later checks look at back()
    // only.
    std::vector<std::string> calls() const { return lines_of(read_text(log)); }
};

// systemd cannot run as PID 1 here: systemctl is a stand-in that records
// what it was asked (tests/fixtures/recording_systemctl.sh).
TEST(ScheduleCommands, SetSavesWritesDropInAndDrivesTheTimer) {
    Recorder systemctl;
    TempDir dir;
    auto root = dir.path().string();
    auto response = run_json(root,
                             {"set-schedule", "--enabled", "true", "--mode", "upgrade",
                              "--schedule", "Mon *-*-* 03:00", "--max-packages", "40"},
                             systemctl.env());
    EXPECT_EQ(response,
              json::parse(R"({"success":true,"message":"Schedule saved; the timer is enabled"})"));
    // The reload comes first so that systemd knows the new drop-in when the timer is enabled and
    // started.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"daemon-reload", "enable --now tessera-scheduled.timer"}));
    auto dropin = dir.path() / "etc/systemd/system/tessera-scheduled.timer.d/schedule.conf";
    // In systemd an empty OnCalendar= clears the times set so far. Without it the new time would
    // be added to the timer's own, and both would fire.
    EXPECT_NE(
        read_text(dropin).find("\nOnCalendar=\nOnCalendar=Mon *-*-* 03:00\nPersistent=true\n"),
        std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dropin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Options not given keep their stored values.
    run_json(root, {"set-schedule", "--enabled", "false"}, systemctl.env());
    EXPECT_EQ(systemctl.calls().back(), "disable --now tessera-scheduled.timer");
    auto shown = run_json(root, {"get-schedule"},
                          systemctl.env("ActiveState=active\nNextElapseUSecRealtime=@1798426800"));
    // Mode, schedule and limit come from the first call, enabled from the second. The timer fields
    // come from systemctl, which is why timer_active can be true beside enabled false. The stamp
    // @1798426800 is 2026-12-28 03:00:00 UTC, a Monday.
    EXPECT_EQ(
        shown,
        json::parse(
            R"({"enabled":false,"mode":"upgrade","schedule":"Mon *-*-* 03:00",)"
            R"("max_packages":40,"timer_active":true,"timer_next_run":"2026-12-28T03:00:00Z"})"));
    EXPECT_EQ(systemctl.calls().back(),
              "show tessera-scheduled.timer --property=ActiveState,NextElapseUSecRealtime "
              "--timestamp=unix");

    // The same settings twice leave the same drop-in.
    std::string first = read_text(dropin);
    run_json(root, {"set-schedule", "--schedule", "Mon *-*-* 03:00"}, systemctl.env());
    EXPECT_EQ(read_text(dropin), first);
}

TEST(ScheduleCommands, WithoutSystemdTheSettingsAreKept) {
    Recorder systemctl;
    TempDir dir;
    auto root = dir.path().string();
    auto response = run_json(root, {"set-schedule", "--enabled", "true"}, systemctl.env("", 1));
    // The settings are saved before systemctl is called, so its failure is told in the answer and
    // the new value can still be read back below.
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["message"],
              "Schedule saved, but the timer was not updated: systemctl daemon-reload failed: "
              "Failed to connect to bus: No such file or directory");
    EXPECT_EQ(run_json(root, {"get-schedule"})["enabled"], true);
    // A systemctl that cannot be run does not fail get-schedule; the timer is shown as inactive
    // with no next run.
    auto absent = run_json(root, {"get-schedule"}, {"TESSERA_SYSTEMCTL=/nonexistent/systemctl"});
    EXPECT_EQ(absent["timer_active"], false);
    EXPECT_EQ(absent["timer_next_run"], nullptr);
    EXPECT_TRUE(
        fs::exists(dir.path() / "etc/systemd/system/tessera-scheduled.timer.d/schedule.conf"));
}

TEST(ScheduleCommands, RefuseTextsThatCouldRewriteTheUnit) {
    Recorder systemctl;
    TempDir dir;
    auto root = dir.path().string();
    // A newline would start a new line in the drop-in, here one naming another unit. The other
    // control characters are refused as well, and "not a calendar" has none, so it must fail on
    // its form alone.
    for (const std::string text : {"", "daily\nUnit=evil.service", "daily\r", "daily\x1b",
                                   "not a calendar", "daily\tweekly"}) {
        SCOPED_TRACE(text);
        auto result = run_in(root, {"set-schedule", "--schedule", text}, systemctl.env());
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).at(0).rfind("error: Invalid schedule '", 0), 0u)
            << result.err;
    }
    // Refusal comes before any effect: no directory was made under the root, and the missing log
    // shows that systemctl was not called.
    EXPECT_FALSE(fs::exists(dir.path() / "etc"));
    EXPECT_FALSE(fs::exists(systemctl.log));
    // Mode words are matched by case. A wrong one is a usage error with exit code 2, while a
    // refused schedule text gives 1.
    auto usage = run_in(root, {"set-schedule", "--mode", "Upgrade"});
    EXPECT_EQ(usage.exit_code, 2);
    // A value that begins with '-' is an option, refused before anything runs.
    EXPECT_EQ(run_in(root, {"set-schedule", "--schedule", "--help"}, systemctl.env()).exit_code, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "etc"));

    // A configuration edited by hand is checked again before it is applied.
    write_text(dir.path() / "etc/tessera/config.json",
               "{\"schedule\":{\"schedule\":\"daily\\nUnit=x\"}}");
    // The JSON escape \n becomes a real newline when the file is read. Only --enabled is given, so
    // the bad text can come from nowhere but the stored configuration.
    auto edited = run_in(root, {"set-schedule", "--enabled", "true"}, systemctl.env());
    EXPECT_EQ(edited.exit_code, 1);
    EXPECT_FALSE(
        fs::exists(dir.path() / "etc/systemd/system/tessera-scheduled.timer.d/schedule.conf"));
}

TEST(ScheduleCommands, SystemdAcceptsTheDropIn) {
    Recorder systemctl;
    TempDir dir;
    run_json(dir.path().string(), {"set-schedule", "--schedule", "Sat *-*-* 04:30:00"},
             systemctl.env());
    // A copy of a timer unit with the drop-in beside it, checked by systemd.
    auto units = dir.path() / "units";
    write_text(units / "tessera-scheduled.timer",
               "[Unit]\nDescription=Scheduled "
               "run\n\n[Timer]\nOnCalendar=daily\n\n[Install]\nWantedBy=timers.target\n");
    write_text(
        units / "tessera-scheduled.service",
        "[Unit]\nDescription=Scheduled run\n\n[Service]\nType=oneshot\nExecStart=/bin/true\n");
    fs::copy(dir.path() / "etc/systemd/system/tessera-scheduled.timer.d",
             units / "tessera-scheduled.timer.d");
    // The colon at the end of SYSTEMD_UNIT_PATH keeps systemd's usual directories after this one,
    // so standard units such as timers.target are still found.
    auto verify =
        run_process({"systemd-analyze", "verify", (units / "tessera-scheduled.timer").string()},
                    {"SYSTEMD_UNIT_PATH=" + units.string() + ":"});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    // The verifier can print warnings on standard error, so an empty stream is asked for besides
    // the exit code.
    EXPECT_EQ(verify.err, "");
    // And it does see a broken one.
    write_text(units / "tessera-scheduled.timer.d/schedule.conf",
               "[Timer]\nOnCalendar=\nOnCalendar=bogus\n");
    auto broken =
        run_process({"systemd-analyze", "verify", (units / "tessera-scheduled.timer").string()},
                    {"SYSTEMD_UNIT_PATH=" + units.string() + ":"});
    EXPECT_NE(broken.err, "");
}

TEST(ShippedUnits, SystemdAcceptsThemWithTheDropIn) {
    TempDir dir;
    auto units = dir.path() / "units";
    fs::create_directories(units);
    fs::copy_file(fs::path(TESSERA_TEST_SOURCE) / "../systemd/tessera-scheduled.timer",
                  units / "tessera-scheduled.timer");
    std::string service =
        read_text(fs::path(TESSERA_TEST_SOURCE) / "../systemd/tessera-scheduled.service.in");
    // 16 is the length of "@TESSERA_BINARY@". If the template lost the placeholder, find would
    // return npos and replace would throw, failing the test. A real path is needed because the
    // verifier checks that the ExecStart program exists.
    service.replace(service.find("@TESSERA_BINARY@"), 16, backend_path());
    write_text(units / "tessera-scheduled.service", service);
    // The drop-in as set-schedule writes it (systemctl is a stand-in here).
    auto root = dir.path() / "root";
    // /bin/true ignores its arguments and exits with 0, so every systemctl call counts as a
    // success.
    auto set = run_in(root, {"set-schedule", "--schedule", "Mon *-*-* 03:00"},
                      {"TESSERA_SYSTEMCTL=/bin/true"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    fs::copy(root / "etc/systemd/system/tessera-scheduled.timer.d",
             units / "tessera-scheduled.timer.d");
    // Both units are named, so the service is checked in its own right and not only as the timer's
    // target.
    auto verify =
        run_process({"systemd-analyze", "verify", (units / "tessera-scheduled.timer").string(),
                     (units / "tessera-scheduled.service").string()},
                    {"SYSTEMD_UNIT_PATH=" + units.string() + ":"});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
}

}  // namespace
}  // namespace tessera::test

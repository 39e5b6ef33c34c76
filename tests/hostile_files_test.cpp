// Files and input written by someone hostile: nested and oversized documents,
// links planted under the system root, writers killed midway, slow helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <random>
#include <set>
#include <thread>

#include "support/backend.hpp"
#include "support/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/in_root.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto npos = std::string::npos;

// A failure as the page sees one: exit 1 and nothing on standard output.
std::vector<std::string> failure_lines(const ProcessResult& result) {
    // These checks don't stop the test, so the lines are returned even after a mismatch. A caller
    // must therefore check the size first or use at(), which throws on an empty vector where []
    // would read past its end.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    return lines_of(result.err);
}

// One level deep, names without their directory. Dot files are included, so temporaries show up,
// and the sorted set lets two listings be compared with ==.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Looser than the pattern the writers clean up: ".mirrorlist.tmp.Ab12" matches, but so do other
// families and suffixes of other lengths. A finished backup has no leading dot and does not match.
bool is_temporary(const std::string& name) {
    return name.starts_with('.') && name.find(".tmp.") != npos;
}

// Reads the mode of a link itself, not of its target. The mask drops the file type and keeps
// setuid, setgid and sticky. A failed lstat gives 0, which cannot pass for the 0700 expected
// below.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// nlohmann's serializer recursed once a level when last-run reprinted the
// record: 100,000 levels overflowed the stack.
TEST(HostileInput, ADeepLastRunRecordIsRefusedAsUnparsable) {
    TempDir dir;
    auto record = dir.path() / "var/lib/tessera/last-run.json";
    // Every bracket is closed, so the text is well-formed JSON and depth is the one reason left to
    // refuse it.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The same value goes under two different keys, so the limit has to hold whichever part of the
    // record carries the nesting.
    for (const std::string key : {"unknown_key", "pacman_output"}) {
        SCOPED_TRACE(key);
        write_text(record, R"({"status":"checked",")" + key + "\":" + deep + "}");
        auto lines = failure_lines(run_in(dir.path(), {"last-run"}));
        // Stops here on a wrong count, because the two lines below are indexed without a check.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "error: Failed to parse last run record " + record.string());
        EXPECT_NE(lines[1].find("nesting deeper than 512 levels"), npos) << lines[1];
    }
}

TEST(HostileInput, OversizedAndEndlessInputsStopAtTheirLimit) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto config = root / "etc/tessera/config.json";
    // 52,428,800 opening brackets, fifty times the config limit. The expected error is about size
    // and not about nesting, so the limit must act before the text is parsed.
    write_text(config, std::string(50u << 20, '['));
    auto input = dir.path() / "input";
    // 20,971,520 bytes against a limit of 16,777,216 for standard input.
    write_text(input, std::string(20u << 20, '['));
    // Inside the sysroot /dev/zero is the sysroot's, which this one lacks: the
    // machine's is never read (the system tests give a sysroot one).
    auto pacman_d = root / "etc/pacman.d";
    // The mirrorlist link made below serves two cases: list-mirrors reads it directly, and
    // list-installed reaches it through the Include line, which adds one more "caused by" line to
    // the error.
    fs::create_directories(pacman_d);
    fs::create_symlink("/dev/zero", pacman_d / "mirrorlist");
    write_text(root / "etc/pacman.conf", "[options]\nInclude = /etc/pacman.d/mirrorlist\n");
    fs::create_directories(root / "var/lib/pacman");

    // A full command line and the whole of standard error, one element per line. The vectors are
    // compared as a whole, so an extra or missing "caused by" line fails too.
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> err;
    };
    // The limits are 1, 16 and 32 MiB. /dev/zero reports a size of 0 and never ends, so the
    // mirror-status case passes only if the bytes are counted while they are read.
    const std::vector<Case> cases = {
        {{backend_path(), "--sysroot", root.string(), "list-ignored"},
         {"error: Failed to read config from " + config.string(),
          "caused by: larger than the limit of 1048576 bytes"}},
        {save_mirrors_argv(root, input),
         {"error: Failed to read standard input",
          "caused by: larger than the limit of 16777216 bytes"}},
        {{backend_path(), "mirror-status", "--file", "/dev/zero"},
         {"error: Failed to read mirror status from /dev/zero",
          "caused by: larger than the limit of 33554432 bytes"}},
        {{backend_path(), "--sysroot", root.string(), "list-mirrors"},
         {"error: Failed to read mirror list " + (pacman_d / "mirrorlist").string(),
          "caused by: No such file or directory"}},
        {{backend_path(), "--sysroot", root.string(), "list-installed"},
         {"error: Failed to read pacman configuration from " + (root / "etc/pacman.conf").string(),
          "caused by: Failed to read included file " + (pacman_d / "mirrorlist").string(),
          "caused by: No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        EXPECT_EQ(failure_lines(run_process(c.argv)), c.err);
    }
}

// Files that include each other six times over, ten levels deep: millions
// of inclusions, their sections piling up, unless what is parsed in all is
// bounded.
TEST(HostileInput, IncludesThatMultiplyAreBoundedInAll) {
    // No file includes itself and each one is tiny, so neither a check for cycles nor a limit per
    // file would stop this. The expected error is about the sum of what is parsed.
    TempDir dir;
    auto root = dir.path();
    write_text(root / "etc/pacman.conf", "[options]\nInclude = /etc/pacman.d/x0\n");
    // x0 to x8 hold six includes of the next level, so x9 would be read 6^9 = 10,077,696 times. At
    // 32 bytes a time that is over 300 MB, far beyond the 16 MiB allowed.
    for (int level = 0; level < 9; ++level) {
        std::string text;
        for (int i = 0; i < 6; ++i)
            text += "Include = /etc/pacman.d/x" + std::to_string(level + 1) + "\n";
        write_text(root / ("etc/pacman.d/x" + std::to_string(level)), text);
    }
    write_text(root / "etc/pacman.d/x9", "[r]\nServer = https://r.example/\n");
    fs::create_directories(root / "var/lib/pacman");
    auto start = Clock::now();
    EXPECT_EQ(failure_lines(run_in(root, {"list-installed"})),
              (std::vector<std::string>{
                  "error: Failed to read pacman configuration from " +
                      (root / "etc/pacman.conf").string(),
                  "caused by: config parsing exceeded 16777216 bytes with its includes"}));
    // The right error is not enough: a parser that noticed the total only at the end would also
    // give it, but late.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A sysroot with room above it: "/../../.." from `root` is `outside`.
struct Nested {
    // Must stay the first member: the two paths below are initialised from it, in order of
    // declaration.
    TempDir dir;
    fs::path outside = dir.path();
    fs::path root = dir.path() / "a/b/root";
};

// Six files for one package: three versions, each with a signature. With --keep 1 the two older
// versions go, which is four files, and two files stay.
void fill_cache(const fs::path& cache) {
    for (const std::string version : {"1.0-1", "1.0-2", "1.0-3"}) {
        std::string file = "foo-" + version + "-x86_64.pkg.tar.zst";
        write_text(cache / file, "archive");
        write_text(cache / (file + ".sig"), "signature");
    }
}

// pacman's --sysroot changes root: "/.." stays at the root and a link's
// absolute target starts there. The backend resolves DBPath, CacheDir and
// the lock file the same way, so it writes, removes and looks for nothing
// outside.
TEST(Sysroot, PathsFromPacmanConfResolveInsideIt) {
    // Each layout has a directory outside the root that a plain path lookup would reach, and its
    // counterpart inside. Both are filled alike, so a wrong lookup would find files to work on and
    // show up in the checks.
    struct Layout {
        std::string name;
        std::string conf;
        bool links;  // DBPath and CacheDir are links to absolute paths
    };
    const std::vector<Layout> layouts = {
        {"dot-dot",
         "[options]\nDBPath = /../../../elsewhere/db/\nCacheDir = /../../../elsewhere/pkg/\n",
         false},
        {"links", "[options]\n", true},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Nested nested;
        const auto& root = nested.root;
        auto outside_db = nested.outside / "elsewhere/db";
        auto outside_cache = nested.outside / "elsewhere/pkg";
        // Where pacman itself, chrooted, finds them.
        fs::path inside = root / "elsewhere";
        if (layout.links) {
            // A link to /tmp/x/elsewhere/db, read from the root, means root/tmp/x/elsewhere/db.
            // relative_path() drops the leading slash; without that, the / operator would discard
            // root and yield the outside path.
            inside = root / fs::path(nested.outside / "elsewhere").relative_path();
            // Creates just the parents, since the last component of each path must be free for the
            // link.
            fs::create_directories(root / "var/lib");
            fs::create_directories(root / "var/cache/pacman");
            fs::create_symlink(outside_db, root / "var/lib/pacman");
            fs::create_symlink(outside_cache, root / "var/cache/pacman/pkg");
        }
        write_text(root / "etc/pacman.conf", layout.conf);
        // The outside database directory has to exist: were it missing, a lookup that escaped the
        // root would fail by itself, and the check for "local" below would prove nothing.
        fs::create_directories(outside_db);
        fs::create_directories(inside / "db");
        fill_cache(outside_cache);
        fill_cache(inside / "pkg");
        // Taken before any command runs, for comparison with the listing at the end.
        auto outside_files = names_in(outside_cache);

        // The database is empty, hence a total of 0. The run also creates "local" in the database
        // directory, and where that appears shows which directory was used.
        EXPECT_EQ(run_json(root, {"list-installed"})["total"], 0);
        EXPECT_TRUE(fs::exists(inside / "db/local"));
        EXPECT_FALSE(fs::exists(outside_db / "local"));

        // pacman's lock is looked for where pacman makes it.
        write_text(outside_db / "db.lck", "");
        // Both locks exist at first, so the path named in the error tells which one was found.
        // Then just the inside one is removed: the next clean-cache must succeed although the
        // outside lock is still there.
        write_text(inside / "db/db.lck", "");
        auto locked = failure_lines(run_in(root, {"clean-cache", "--keep", "1"}));
        EXPECT_NE(locked.at(0).find((inside / "db/db.lck").string()), npos) << locked.at(0);
        fs::remove(inside / "db/db.lck");

        auto cleaned = run_json(root, {"clean-cache", "--keep", "1"});
        // Versions 1.0-1 and 1.0-2, each an archive and its signature.
        ASSERT_EQ(cleaned["removed"].size(), 4u) << cleaned;
        for (const auto& removed : cleaned["removed"]) {
            EXPECT_EQ(fs::path(removed["file"].get<std::string>()).parent_path(), inside / "pkg");
        }
        EXPECT_EQ(names_in(inside / "pkg").size(), 2u);
        EXPECT_EQ(names_in(outside_cache), outside_files);
    }
}

// Links planted where the backend writes: it replaces a link at a file it
// renames into place, and refuses the rest; nothing appears at a target.
TEST(Sysroot, PlantedLinksAreReplacedOrRefusedNeverFollowed) {
    // One planted link, the command that would write there and the exit code it must end with.
    // Each case gets a fresh root, so a link from one case cannot affect another.
    struct Case {
        std::string link;   // under the sysroot
        bool to_directory;  // else a dangling link to a file
        std::vector<std::string> args;
        int exit_code;
    };
    // Exit 0 marks the files that are renamed into place, since a rename replaces the link and
    // leaves its target alone. Lock files and directories are used where they stand, so a link
    // there ends the command with 1.
    const std::vector<Case> cases = {
        {"etc/tessera/config.json", false, {"ignore", "linux"}, 0},
        {"etc/tessera/config.json.lock", false, {"ignore", "linux"}, 1},
        {"etc/tessera", true, {"ignore", "linux"}, 1},
        {"var/lib/tessera/scheduled-run.lock", false, {"scheduled-run"}, 1},
        {"var/lib/tessera/last-run.json", false, {"scheduled-run"}, 0},
        {"var/lib/tessera", true, {"scheduled-run"}, 1},
        {"etc/systemd/system/tessera-scheduled.timer.d/schedule.conf",
         false,
         {"set-schedule", "--enabled", "true"},
         0},
        {"etc/systemd/system/tessera-scheduled.timer.d",
         true,
         {"set-schedule", "--enabled", "true"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempDir dir;
        auto root = dir.path() / "root";
        auto target = dir.path() / "target";
        // For a file case the target is left missing: a write that followed the link would create
        // it, and the last check would see it. A directory target gets a known mode, so a chmod
        // through the link would show as well.
        if (c.to_directory) {
            fs::create_directories(target);
            fs::permissions(target, fs::perms::owner_all);
        }
        fs::create_directories((root / c.link).parent_path());
        fs::create_symlink(target, root / c.link);

        // /bin/true succeeds whatever its arguments, so an exit code of 1 comes from the link and
        // not from systemctl.
        auto result = run_in(root, c.args, {"TESSERA_SYSTEMCTL=/bin/true"});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (c.exit_code == 0) {
            // symlink_status looks at the link itself. Asking is_regular_file about the path alone
            // would follow a link and could accept one that was still in place.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / c.link)));
        } else {
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(fs::is_symlink(root / c.link));
            // Nor is anything else saved, the settings included.
            EXPECT_FALSE(fs::exists(root / "etc/tessera/config.json"));
        }
        if (c.to_directory) {
            EXPECT_TRUE(fs::is_empty(target));
            EXPECT_EQ(mode_of(target), 0700u);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
}

TEST(SaveMirrors, TheBackupAndTheNewListKeepTheOldListsModeAndOwner) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto list = root / "etc/pacman.d/mirrorlist";
    write_text(list, "Server = https://private.example/$repo/os/$arch\n");
    // A mode without group or other access, so a new file made with ordinary default permissions
    // would differ from it.
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // Only root may give a file away. For another user the expected ids remain those of the test
    // process, and the check on owner and group is weaker.
    if (uid == 0) {  // an owner other than the writer's
        uid = 1234;
        gid = 2345;
        ASSERT_EQ(::chown(list.c_str(), uid, gid), 0);
    }
    write_text(dir.path() / "input",
               R"([{"url":"https://a/$repo","enabled":true,"comment":null}])");
    auto saved = run_process(save_mirrors_argv(root, dir.path() / "input"));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    auto backup = json::parse(saved.out)["backup"].get<std::string>();
    // The backup path from the output is opened as it stands, so it must already include the
    // sysroot.
    for (const fs::path& path : {fs::path(backup), list}) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
    }
}

// systemd cannot run as PID 1 here: systemctl is a stand-in that records
// its calls (tests/fixtures/recording_systemctl.sh).
TEST(SetSchedule, AStoredScheduleThatCannotGoIntoTheDropInChangesNothing) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto log = dir.path() / "systemctl.log";
    std::vector<std::string> env = {
        "TESSERA_SYSTEMCTL=" +
            (fs::path(TESSERA_TEST_SOURCE) / "fixtures/recording_systemctl.sh").string(),
        "RECORD_SYSTEMCTL_LOG=" + log.string()};
    // A first successful run creates the config, the drop-in and the log, so the comparisons below
    // have real contents to work on.
    ASSERT_EQ(run_json(root, {"set-schedule", "--enabled", "false"}, env)["success"], true);
    auto config = root / "etc/tessera/config.json";
    auto dropin = root / "etc/systemd/system/tessera-scheduled.timer.d/schedule.conf";
    // In the raw string \n stays two characters, and the JSON parser turns it into a line break.
    // Copied as it is into the drop-in, the schedule would add a Unit= line of its own.
    write_text(
        config,
        R"({"schedule":{"enabled":false,"mode":"check","schedule":"daily\nUnit=evil.service"}})");
    std::string config_before = read_text(config);
    std::string dropin_before = read_text(dropin);
    std::string calls_before = read_text(log);

    // The command changes the mode and the enabled flag but gives no schedule, so the stored one
    // has to be used.
    auto lines = failure_lines(
        run_in(root, {"set-schedule", "--enabled", "true", "--mode", "upgrade"}, env));
    // rfind with position 0 can match only at the start, so this tests for a prefix. What follows
    // the quote is the stored schedule.
    EXPECT_EQ(lines.at(0).rfind("error: Failed to compose timer drop-in for schedule '", 0), 0u)
        << lines.at(0);
    EXPECT_EQ(read_text(config), config_before);
    EXPECT_EQ(read_text(dropin), dropin_before);
    EXPECT_EQ(read_text(log), calls_before);
}

// systemd cannot run as PID 1 here: systemctl is a stand-in that records its
// calls and, as a loaded systemd can, takes seconds over daemon-reload.
TEST(SetSchedule, OtherWritersNeedNotWaitForSystemctl) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto log = dir.path() / "systemctl.log";
    auto slow = dir.path() / "slow-systemctl";
    // The script logs its arguments before it sleeps. A log that is no longer empty therefore
    // means that set-schedule is now inside the three-second daemon-reload.
    write_text(slow,
               "#!/bin/sh\necho \"$*\" >> \"$SLOW_SYSTEMCTL_LOG\"\n"
               "if [ \"$1\" = daemon-reload ]; then sleep 3; fi\n");
    fs::permissions(slow, fs::perms::owner_all);
    std::vector<std::string> env = {"TESSERA_SYSTEMCTL=" + slow.string(),
                                    "SLOW_SYSTEMCTL_LOG=" + log.string()};

    ProcessResult set;
    // The thread writes its result into set, which may be read only after the join below.
    std::thread setter([&] { set = run_in(root, {"set-schedule", "--enabled", "true"}, env); });
    // The deadline ends the wait if systemctl is never called; the checks on the log then fail and
    // the test does not hang.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (read_text(log).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto start = Clock::now();
    auto ignored = run_in(root, {"ignore", "linux"});
    auto took = Clock::now() - start;
    setter.join();

    EXPECT_EQ(ignored.exit_code, 0) << ignored.err;
    // Half the length of the sleep. A writer kept waiting until daemon-reload returned would need
    // nearly three seconds, while an undisturbed one has ample room.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(lines_of(read_text(log)),
              (std::vector<std::string>{"daemon-reload", "enable --now tessera-scheduled.timer"}));
    // Both commands save settings while the other is running. Seeing the ignored package and the
    // enabled schedule together shows that neither save undid the other.
    EXPECT_EQ(run_json(root, {"list-ignored"})["packages"], json({"linux"}));
    EXPECT_EQ(run_json(root, {"get-schedule"}, {"TESSERA_SYSTEMCTL=/bin/true"})["enabled"], true);
}

// Each writer removes what a dead writer of the same file left: only its own
// pattern, only regular files, only when no live writer holds them.
TEST(Writers, RemoveTheTemporariesOfDeadWritersOnly) {
    TempDir dir;
    auto root = dir.path() / "root";
    write_text(root / "etc/pacman.d/mirrorlist", "Server = https://old/$repo\n");
    write_text(dir.path() / "input",
               R"([{"url":"https://a/$repo","enabled":true,"comment":null}])");
    // Another list, so that the second save writes (a list it holds writes nothing).
    write_text(dir.path() / "input2",
               R"([{"url":"https://b/$repo","enabled":true,"comment":null}])");
    // The target of the planted links. Its text is checked at the end, to show that cleaning up
    // did not write through a link.
    write_text(dir.path() / "victim", "must survive");
    // The directory a command writes in, the final file name its temporaries are built from, and
    // the command line. The temporaries are named "." + family + ".tmp." + six characters.
    struct Writer {
        fs::path dir;
        std::string family;
        std::vector<std::string> argv;
    };
    auto backend = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {backend_path(), "--sysroot", root.string()});
        return args;
    };
    // The last two writers share a directory, so the second runs with the first one's leftovers
    // still there. Its family is a backup with a fixed timestamp, so its leftovers must be
    // recognised whatever time their names carry.
    const std::vector<Writer> writers = {
        {root / "etc/tessera", "config.json", backend({"ignore", "linux"})},
        {root / "var/lib/tessera", "last-run.json", backend({"scheduled-run"})},
        {root / "etc/systemd/system/tessera-scheduled.timer.d", "schedule.conf",
         backend({"set-schedule", "--enabled", "false"})},
        {root / "etc/pacman.d", "mirrorlist", save_mirrors_argv(root, dir.path() / "input")},
        {root / "etc/pacman.d", "mirrorlist.backup.20260101T000000.000000000Z",
         save_mirrors_argv(root, dir.path() / "input2")},
    };
    std::vector<int> held;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.family);
        fs::create_directories(w.dir);
        std::string prefix = "." + w.family + ".tmp.";
        write_text(w.dir / (prefix + "Dead01"), "a dead writer's");
        write_text(w.dir / (prefix + "Live01"), "a live writer's");
        // The lock marks the writer as alive and lasts as long as this descriptor is open. If open
        // fails, flock gets -1 and the assertion below reports it.
        int fd = ::open((w.dir / (prefix + "Live01")).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        held.push_back(fd);
        fs::create_symlink(dir.path() / "victim", w.dir / (prefix + "Link01"));
        fs::create_directory(w.dir / (prefix + "Dir001"));
        // Seven characters after ".tmp." where a writer uses six, so this must be kept. The next
        // file has the right length but belongs to another family.
        write_text(w.dir / ("." + w.family + ".tmp.toolong"), "not ours");
        write_text(w.dir / ".unrelated.tmp.Dead02", "not ours");

        auto result = run_process(w.argv, {"TESSERA_SYSTEMCTL=/bin/true"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        auto names = names_in(w.dir);
        EXPECT_FALSE(names.contains(prefix + "Dead01"));
        for (const auto& kept :
             {prefix + "Live01", prefix + "Link01", prefix + "Dir001",
              "." + w.family + ".tmp.toolong", std::string(".unrelated.tmp.Dead02")}) {
            EXPECT_TRUE(names.contains(kept)) << kept;
        }
    }
    EXPECT_EQ(read_text(dir.path() / "victim"), "must survive");
    // A temporary, held or not, never counts as a backup.
    auto cleaned = run_json(root, {"cleanup-backups", "--keep", "0"});
    for (const auto& name : cleaned["removed"])
        EXPECT_FALSE(is_temporary(name.get<std::string>())) << name;
    EXPECT_TRUE(
        fs::exists(root / "etc/pacman.d/.mirrorlist.backup.20260101T000000.000000000Z.tmp.Live01"));
    // Closed only now, because the held temporaries had to count as live during cleanup-backups
    // too.
    for (int fd : held) ::close(fd);
}

// A large cache file written past the page cache holds every byte, its
// last part not a whole block included, on a file system that takes
// O_DIRECT and on one that refuses it (tmpfs), where it is written as usual.
TEST(Writers, AnUncachedFileHoldsEveryByte) {
    TempDir dir;
    std::vector<fs::path> places = {dir.path()};
    if (fs::is_directory("/dev/shm")) places.emplace_back("/dev/shm");
    for (const fs::path& place : places) {
        // 100 bytes is less than a block, 1,048,577 is one byte over a MiB, and 3,149,825 is 3 MiB
        // plus a 4096-byte block and one byte. Each size ends in a partial block.
        for (size_t size : {size_t{100}, (size_t{1} << 20) + 1, (size_t{3} << 20) + 4097}) {
            SCOPED_TRACE(place.string() + " " + std::to_string(size));
            std::string content(size, '\0');
            // Seeded with the size, so a failure can be repeated. Random bytes also expose chunks
            // that were swapped, repeated or left as zeros, which uniform content would hide.
            std::mt19937 random(static_cast<unsigned>(size));
            for (char& c : content) c = static_cast<char>(random());
            util::FileOptions options;
            options.durable = false;
            options.uncached = true;
            int dir_fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dir_fd, 0);
            // /dev/shm is shared by the whole machine, so the process id keeps test runs at the
            // same time from using one name.
            std::string name = "tessera-uncached-" + std::to_string(::getpid());
            EXPECT_TRUE(util::replace_file_at(dir_fd, name, content, options).has_value());
            ::close(dir_fd);
            // Equality covers the length as well: padding left over from rounding the last block
            // up would fail here.
            EXPECT_EQ(read_text(place / name), content);
            fs::remove(place / name);
        }
    }
}

TEST(CommandLine, AValueThatLooksLikeAnOptionIsAUsageError) {
    TempDir dir;
    // The values all begin with -h. Read as the short help option, they would print help and exit
    // with 0, so the test asks for exit code 2, the one for wrong usage, with no output.
    for (const auto& args : std::vector<std::vector<std::string>>{{"ignore", "-hack"},
                                                                  {"unignore", "-help"},
                                                                  {"local-info", "-hacl"},
                                                                  {"test-mirror", "-http://x"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_in(dir.path(), args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
    }
    // A refused command must not have begun to save: not even the directory for the config exists.
    EXPECT_FALSE(fs::exists(dir.path() / "etc"));
    auto help = run_in(dir.path(), {"ignore", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("PACKAGE"), npos) << help.out;
}

// The first save once created an empty config.json to lock it, which a
// reader then read: "Failed to parse config".
TEST(ConfigFile, ReadersNeverSeeAFirstSaveHalfDone) {
    constexpr int kWriters = 12;
    // The case under test is the first save, so each round needs a new root without a config.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        auto root = dir.path() / "root";
        std::atomic<bool> writing{true};
        // Filled by the reader thread alone and read here only after it is joined, so it needs no
        // lock.
        std::vector<ProcessResult> reads;
        std::thread reader([&] {
            while (writing) reads.push_back(run_in(root, {"list-ignored"}));
        });
        std::vector<std::thread> writers;
        // Sized beforehand so that each thread writes its own slot; growing the vector from
        // several threads would be a data race.
        std::vector<ProcessResult> results(kWriters);
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                results[static_cast<size_t>(i)] =
                    run_in(root, {"ignore", "pkg" + std::to_string(i)});
            });
        }
        for (auto& w : writers) w.join();
        // Cleared after the writers are joined, so the reader keeps running for as long as any of
        // them does.
        writing = false;
        reader.join();
        for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
        // This includes reads made before any config exists: a missing file must count as an empty
        // list, not as an error.
        for (const auto& r : reads) ASSERT_EQ(r.exit_code, 0) << r.err;
        // Twelve writers add twelve different packages. A save based on a stale copy of the config
        // would lose some, and the total would be lower.
        EXPECT_EQ(run_json(root, {"list-ignored"})["total"], kWriters);
    }
}

// First writers of different commands make the same missing directories at
// once: each must find the others' work, never take it for a planted link.
TEST(Sysroot, WritersMakingTheSameDirectoriesAtOnceAllSucceed) {
    constexpr int kThreads = 8;
    // Whether the threads collide is a matter of timing, hence many rounds, each with missing
    // directories and a new latch, since a latch cannot be reset.
    for (int round = 0; round < 300; ++round) {
        TempDir dir;
        util::Sysroot sysroot{(dir.path() / "root").string()};
        std::latch start(kThreads);
        // An empty string means success. The threads only record errors, because an ASSERT inside
        // a thread's lambda would leave just the lambda and not the test.
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Holds each thread until all eight have started, so that they reach the missing
                // directories together.
                start.arrive_and_wait();
                auto opened =
                    util::open_own_dir(sysroot, "/var/lib/x", "tessera/checkdb", "failed");
                if (!opened) failures[static_cast<size_t>(i)] = util::one_line(opened.error());
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& failure : failures) ASSERT_EQ(failure, "") << "round " << round;
    }
}

// SIGKILL at a random moment of a run, from its start to a little past the
// time an undisturbed run takes.
struct KillLoop {
    std::mt19937 random{std::random_device{}()};
    // To be set from a measured run before the first kill. While it is zero the delay is zero too,
    // and the process is killed as soon as it starts.
    Clock::duration typical{};  // of one run that is left alone

    void kill_during(const std::function<pid_t()>& start) {
        // For a typical run of 50 ms the delay is between 0 and 60,000 microseconds, so some kills
        // arrive after the work is done. Multiplying before dividing keeps the fraction in integer
        // arithmetic.
        std::uniform_int_distribution<long> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(typical).count() * 6 / 5);
        pid_t pid = start();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(pid, SIGKILL);
        // Waiting after the kill means the process is gone before the caller looks at its files.
        // It also keeps the pid from being reused before the kill, even if the process had already
        // ended.
        wait_process(pid);
    }
};

// Builds the JSON that save-mirrors reads. Entries 0, 3, 6 and so on are disabled, and the
// comments repeat after 50. Different hosts give lists with no address in common.
std::string mirror_entries(const std::string& host, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += R"({"url":"https://)" + host + std::to_string(i) +
                R"(.example.org/archlinux/$repo/os/$arch","enabled":)" +
                (i % 3 == 0 ? "false" : "true") + R"(,"comment":"Country )" +
                std::to_string(i % 50) + "\"}";
    }
    return text + "]";
}

TEST(Kills, ASavedMirrorListIsTheOldOrTheNewAndTheNextSaveLeavesNoDebris) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto pacman_d = root / "etc/pacman.d";
    write_text(pacman_d / "mirrorlist", "Server = https://first/$repo\n");
    const std::vector<fs::path> inputs = {dir.path() / "a.json", dir.path() / "b.json"};
    // Thousands of entries make a save long enough for a random kill to land inside it.
    write_text(inputs[0], mirror_entries("a", 6000));
    write_text(inputs[1], mirror_entries("b", 6000));
    // The complete contents a file here may have: the first list and the result of each
    // undisturbed save. A file cut short matches none of them.
    std::set<std::string> wholes = {read_text(pacman_d / "mirrorlist")};
    KillLoop loop;
    for (const auto& input : inputs) {
        auto start = Clock::now();
        ASSERT_EQ(run_process(save_mirrors_argv(root, input)).exit_code, 0);
        loop.typical = Clock::now() - start;
        wholes.insert(read_text(pacman_d / "mirrorlist"));
    }
    // If two of the lists were equal, a save between them might write nothing and the kills would
    // test nothing.
    ASSERT_EQ(wholes.size(), 3u);

    for (int kill = 0; kill < 30; ++kill) {
        loop.kill_during([&] {
            // The inputs alternate, so after a save that finished, the next one has a different
            // list to write.
            return start_process({backend_path(), "--sysroot", root.string(), "save-mirrors"}, {},
                                 inputs[static_cast<size_t>(kill % 2)].string());
        });
        for (const auto& name : names_in(pacman_d)) {
            // A killed writer may leave its temporary behind until the next save. Only files under
            // their final names must be whole.
            if (is_temporary(name)) continue;
            EXPECT_TRUE(wholes.contains(read_text(pacman_d / name)))
                << "kill " << kill << ": " << name;
        }
    }
    // A list it does not hold yet, so that the save writes (and prunes).
    write_text(dir.path() / "c.json", mirror_entries("c", 10));
    ASSERT_EQ(run_process(save_mirrors_argv(root, dir.path() / "c.json")).exit_code, 0);
    size_t backups = 0;
    for (const auto& name : names_in(pacman_d)) {
        EXPECT_FALSE(is_temporary(name)) << name;
        if (name.starts_with("mirrorlist.backup.")) ++backups;
    }
    // The kills may have left several backups; the last save prunes them to three.
    EXPECT_EQ(backups, 3u);
}

TEST(Kills, CleanCacheNeverLeavesASignatureWithoutItsArchive) {
    TempDir dir;
    auto root = dir.path() / "root";
    auto cache = root / "var/cache/pacman/pkg";
    write_text(root / "etc/pacman.conf", "[options]\n");
    fs::create_directories(root / "var/lib/pacman");
    fs::create_directories(cache);
    std::set<std::string> all;
    std::set<std::string> kept;  // the newest version of each, with its signature
    // 400 packages with three versions make 2,400 names with the signatures. 800 of them are kept,
    // so a complete run removes 1,600.
    for (int p = 0; p < 400; ++p) {
        for (int v = 1; v <= 3; ++v) {
            std::string file =
                "pkg" + std::to_string(p) + "-1.0-" + std::to_string(v) + "-x86_64.pkg.tar.zst";
            all.insert({file, file + ".sig"});
            if (v == 3) kept.insert({file, file + ".sig"});
        }
    }
    // Puts back just the names that are missing. The files are empty, since the test looks at
    // which names remain and not at their contents.
    auto fill = [&] {
        auto present = names_in(cache);
        for (const auto& name : all) {
            if (!present.contains(name))
                ::close(::open((cache / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
    };
    KillLoop loop;
    fill();
    auto start = Clock::now();
    ASSERT_EQ(run_json(root, {"clean-cache", "--keep", "1"})["removed"].size(),
              all.size() - kept.size());
    loop.typical = Clock::now() - start;

    for (int kill = 0; kill < 30; ++kill) {
        // Restores what the last run removed, so each run has the full work to do and the measured
        // time still fits.
        fill();
        loop.kill_during([&] {
            return start_process(
                {backend_path(), "--sysroot", root.string(), "clean-cache", "--keep", "1"});
        });
        auto present = names_in(cache);
        for (const auto& name : present) {
            // Looks in one direction only: an archive without its signature is allowed after a
            // kill, which means the signature has to be removed first. Cutting four characters
            // takes off ".sig".
            if (name.ends_with(".sig")) {
                EXPECT_TRUE(present.contains(name.substr(0, name.size() - 4)))
                    << "kill " << kill << " left " << name << " alone";
            }
        }
        for (const auto& name : kept) EXPECT_TRUE(present.contains(name)) << name;
    }
    // An archive left without its signature goes with the next run.
    ASSERT_EQ(run_in(root, {"clean-cache", "--keep", "1"}).exit_code, 0);
    // There is no refill after the last kill, so this run starts from whatever that kill left.
    // Comparing the whole set also catches stray files.
    EXPECT_EQ(names_in(cache), kept);
}

}  // namespace
}  // namespace tessera::test

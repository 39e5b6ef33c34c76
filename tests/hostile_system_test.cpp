// Hostile files that need root (a device node in a sysroot) or a fixture
// system with a repository to refresh from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A link to /dev/zero inside a sysroot that has one (made with mknod): an
// endless file, read up to the limit and no further.
TEST(HostileInput, LinksToTheSysrootsDevZeroStopAtTheLimit) {
    TempDir dir;
    auto root = dir.path();
    fs::create_directories(root / "dev");
    ASSERT_EQ(::mknod((root / "dev/zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
    auto list = root / "etc/pacman.d/mirrorlist";
    fs::create_directories(list.parent_path());
    fs::create_symlink("/dev/zero", list);
    write_text(root / "etc/pacman.conf", "[options]\nInclude = /etc/pacman.d/mirrorlist\n");
    fs::create_directories(root / "var/lib/pacman");

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"list-mirrors",
         {"error: Failed to read mirror list " + list.string(),
          "caused by: larger than the limit of 4194304 bytes"}},
        {"list-installed",
         {"error: Failed to read pacman configuration from " + (root / "etc/pacman.conf").string(),
          "caused by: Failed to read included file " + list.string(),
          "caused by: larger than the limit of 4194304 bytes"}},
    };
    for (const auto& [command, err] : cases) {
        SCOPED_TRACE(command);
        auto result = run_in(root, {command});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err), err);
    }
}

// The private database directory of scheduled-run: a planted link at
// checkdb/sync is refused (the refresh would write the databases at its
// target), a planted checkdb/local is replaced by the backend's own link.
TEST(ScheduledRun, PlantedLinksInThePrivateDatabaseDirectory) {
    {
        Upgradable system(R"({"schedule":{"enabled":true,"mode":"check"}})");
        auto target = system.dir.path() / "target";
        fs::create_directories(target);
        fs::create_directories(system.root / "var/lib/tessera/checkdb");
        fs::create_symlink(target, system.root / "var/lib/tessera/checkdb/sync");
        auto result = run_in(system.root, {"scheduled-run"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("a symbolic link stands in the way"), std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::is_empty(target));
    }
    {
        Upgradable system(R"({"schedule":{"enabled":true,"mode":"check"}})");
        auto elsewhere = system.dir.path() / "elsewhere";
        fs::create_directories(elsewhere);
        auto local = system.root / "var/lib/tessera/checkdb/local";
        fs::create_directories(local.parent_path());
        fs::create_symlink(elsewhere, local);
        EXPECT_EQ(run_json(system.root, {"scheduled-run"})["updates"].size(), 3u);
        EXPECT_EQ(fs::read_symlink(local), system.root / "var/lib/pacman/local");
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// The backend on the system under `root`, stopped after 20 s: a read that
// blocks fails the test instead of hanging it.
ProcessResult timed(const fs::path& root, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"timeout", "20", backend_path(), "--sysroot", root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// A copy of the system fixture at `dir`/`name`; `aged`: its local entries
// dated an hour back, so that the local index is saved.
fs::path fresh_system(const TempDir& dir, const std::string& name, bool aged = false) {
    auto root = dir.path() / name;
    copy_tree(fixture_dir() / "system", root);
    auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    if (aged) {
        for (const auto& entry : fs::recursive_directory_iterator(root / "var/lib/pacman/local"))
            fs::last_write_time(entry.path(), long_ago);
    }
    return root;
}

// libalpm opens the databases by path, as a program outside the sysroot
// would: what a link there leads to outside is never read, nor a file that
// is no regular one, and a link that stays inside still works.
TEST(HostileInput, LinksInDBPathAreNotFollowedOutOfTheSysroot) {
    TempDir dir;
    auto outside = dir.path() / "outside";
    fs::create_directories(outside);
    auto fresh = [&](const std::string& name) { return fresh_system(dir, name); };
    auto core_warning = [&](const fs::path& root) -> std::string {
        auto result = timed(root, {"check-updates"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        if (result.exit_code != 0) return "";
        auto response = json::parse(result.out);
        for (const auto& warning : response["warnings"]) {
            auto text = warning.get<std::string>();
            if (text.starts_with("database file for 'core'")) return text;
        }
        return "none";
    };

    auto linked = fresh("linked");
    auto core = linked / "var/lib/pacman/sync/core.db";
    fs::rename(core, outside / "core.db");
    fs::create_symlink(outside / "core.db", core);
    EXPECT_EQ(core_warning(linked),
              "database file for 'core' is a symbolic link that leads out of " + linked.string());
    EXPECT_EQ(timed(linked, {"sync-info", "glibc"}).exit_code, 1);

    auto zero = fresh("zero");
    fs::remove(zero / "var/lib/pacman/sync/core.db");
    fs::create_symlink("/dev/zero", zero / "var/lib/pacman/sync/core.db");
    EXPECT_EQ(core_warning(zero),
              "database file for 'core' is a symbolic link that leads out of " + zero.string());

    auto fifo = fresh("fifo");
    fs::remove(fifo / "var/lib/pacman/sync/core.db");
    ASSERT_EQ(::mkfifo((fifo / "var/lib/pacman/sync/core.db").c_str(), 0644), 0);
    EXPECT_EQ(core_warning(fifo), "database file for 'core' is not a regular file");
    auto preview = timed(fifo, {"install", "--dry-run", "glibc"});
    EXPECT_EQ(preview.exit_code, 0) << preview.err;

    // Inside the root a link is followed as pacman --sysroot follows it.
    auto inside = fresh("inside");
    fs::create_directories(inside / "srv");
    fs::rename(inside / "var/lib/pacman/sync/core.db", inside / "srv/core-copy.db");
    fs::create_symlink("../../../../srv/core-copy.db", inside / "var/lib/pacman/sync/core.db");
    EXPECT_EQ(core_warning(inside), "none");
    EXPECT_EQ(timed(inside, {"sync-info", "glibc"}).exit_code, 0);

    auto local = fresh("local");
    auto entry = local / "var/lib/pacman/local";
    copy_tree(entry / "glibc-2.38-1", outside / "evil-9.9-1");
    write_text(outside / "evil-9.9-1/desc",
               "%NAME%\nevil\n\n%VERSION%\n9.9-1\n\n%DESC%\noutside\n\n");
    fs::create_symlink(outside / "evil-9.9-1", entry / "evil-9.9-1");
    auto evil = timed(local, {"local-info", "evil"});
    EXPECT_EQ(evil.exit_code, 1);
    EXPECT_EQ(lines_of(evil.err),
              (std::vector<std::string>{
                  "error: Failed to open the local database in " + entry.string(),
                  "caused by: evil-9.9-1 is a symbolic link that leads out of the sysroot"}));

    auto blocked = fresh("blocked");
    auto desc = blocked / "var/lib/pacman/local/bash-5.2.021-1/desc";
    fs::remove(desc);
    ASSERT_EQ(::mkfifo(desc.c_str(), 0644), 0);
    auto listed = timed(blocked, {"list-installed"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_NE(listed.err.find("caused by: bash-5.2.021-1/desc is not a regular file"),
              std::string::npos)
        << listed.err;
}

// The local database's entries are looked at where something reads them:
// through the index (whose key sees a new link), through libalpm, or by the
// backend's own reader of a few descs. A command that reads none of them
// is not refused for them, and a link that stays inside the root works.
TEST(HostileInput, LocalEntriesAreCheckedWhereTheyAreRead) {
    TempDir dir;
    auto outside = dir.path() / "outside";
    fs::create_directories(outside);
    auto fresh = [&](const std::string& name) { return fresh_system(dir, name, true); };
    auto refused = [&](const fs::path& root, const std::vector<std::string>& args,
                       const std::string& cause) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = timed(root, args);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_EQ(lines_of(result.err),
                  (std::vector<std::string>{"error: Failed to open the local database in " +
                                                (root / "var/lib/pacman/local").string(),
                                            "caused by: " + cause}));
    };
    auto answers = [&](const fs::path& root, const std::vector<std::string>& args) {
        auto result = timed(root, args);
        EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(args) << result.err;
        return result.out;
    };
    const std::vector<std::vector<std::string>> local_readers = {
        {"list-installed"}, {"search", "glibc"}, {"orphans"}, {"local-info", "bash"}};

    // Indexed first: the index's key sees the new entry.
    auto linked = fresh("linked");
    for (const auto& args : local_readers) answers(linked, args);
    ASSERT_TRUE(fs::exists(linked / "var/cache/tessera/local/local.index"));
    copy_tree(linked / "var/lib/pacman/local/glibc-2.38-1", outside / "evil-9.9-1");
    fs::create_symlink(outside / "evil-9.9-1", linked / "var/lib/pacman/local/evil-9.9-1");
    for (const auto& args : local_readers)
        refused(linked, args, "evil-9.9-1 is a symbolic link that leads out of the sysroot");
    EXPECT_NE(answers(linked, {"sync-info", "glibc"}), "");

    // check-updates reads the desc of an upgraded package only: bash has no
    // upgrade, shared one once its entry names an older version.
    auto fifo = fresh("fifo");
    auto local = fifo / "var/lib/pacman/local";
    fs::remove(local / "bash-5.2.021-1/desc");
    ASSERT_EQ(::mkfifo((local / "bash-5.2.021-1/desc").c_str(), 0644), 0);
    EXPECT_NE(answers(fifo, {"check-updates"}), "");
    fs::rename(local / "shared-1.0-1", local / "shared-0.5-1");
    fs::remove(local / "shared-0.5-1/desc");
    ASSERT_EQ(::mkfifo((local / "shared-0.5-1/desc").c_str(), 0644), 0);
    refused(fifo, {"check-updates"}, "shared-0.5-1/desc is not a regular file");

    // libalpm reads the version file whenever it opens the database.
    auto version = fresh("version");
    auto version_file = version / "var/lib/pacman/local/ALPM_DB_VERSION";
    fs::remove(version_file);
    ASSERT_EQ(::mkfifo(version_file.c_str(), 0644), 0);
    refused(version, {"sync-info", "glibc"}, "ALPM_DB_VERSION is not a regular file");

    // An entry linked inside the root is read as pacman --sysroot reads it,
    // through the index too.
    auto inside = fresh("inside");
    fs::create_directories(inside / "srv");
    fs::rename(inside / "var/lib/pacman/local/bash-5.2.021-1", inside / "srv/bash-5.2.021-1");
    fs::create_symlink("../../../../srv/bash-5.2.021-1",
                       inside / "var/lib/pacman/local/bash-5.2.021-1");
    for (const auto& args : local_readers) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string expected = answer(inside, args, NO_INDEX);
        EXPECT_TRUE(expected.starts_with("0\n")) << expected;
        EXPECT_EQ(answer(inside, args), expected);  // builds the index
        EXPECT_EQ(answer(inside, args), expected);  // from it
    }
}

bool is_running(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// pacman is a stand-in that records its pid and waits; the backend is killed
// (SIGKILL) meanwhile. pacman must not go on alone: it gets SIGINT, at which
// real pacman stops between two packages and the stand-in ends.
TEST(ScheduledRun, PacmanEndsWhenTheBackendIsKilled) {
    Upgradable system(R"({"schedule":{"enabled":true,"mode":"upgrade"}})");
    auto pacman = system.dir.path() / "pacman";
    auto pid_file = system.dir.path() / "pacman.pid";
    write_text(pacman,
               "#!/bin/sh\necho $$ > \"$PACMAN_PID_FILE.new\"\n"
               "mv \"$PACMAN_PID_FILE.new\" \"$PACMAN_PID_FILE\"\nexec sleep 60\n");
    fs::permissions(pacman, fs::perms::owner_all);
    pid_t backend = start_process(
        {backend_path(), "--sysroot", system.root.string(), "scheduled-run"},
        {"TESSERA_PACMAN=" + pacman.string(), "PACMAN_PID_FILE=" + pid_file.string()});
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(pid_file) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(backend, SIGKILL);
    wait_process(backend);
    ASSERT_TRUE(fs::exists(pid_file)) << "pacman never started";
    pid_t child = std::stoi(read_text(pid_file));

    deadline = Clock::now() + std::chrono::seconds(3);
    while (is_running(child) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool outlived = is_running(child);
    if (outlived) ::kill(child, SIGKILL);
    EXPECT_FALSE(outlived) << "pacman outlived the backend";
}

}  // namespace
}  // namespace tessera::test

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

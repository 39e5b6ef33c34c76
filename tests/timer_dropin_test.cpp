#include "config/timer_dropin.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/paths.hpp"

namespace tessera::config {
namespace {

namespace fs = std::filesystem;

// Writes the drop-in in a child whose every file write fails (a file size
// limit of zero), and returns whether the write reported success.
bool write_with_failing_disk(const fs::path& root, const ScheduleConfig& schedule) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none {
            0, 0
        };
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::_exit(write_timer_dropin(util::Sysroot{root.string()}, schedule) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TimerDropIn, AFailedWriteLeavesTheOldDropInOrNone) {
    test::TempDir dir;
    auto dropin = dir.path() / "etc/systemd/system/tessera-scheduled.timer.d/schedule.conf";
    ScheduleConfig weekly{true, ScheduleMode::Check, "weekly", 0};

    // No drop-in yet: none afterwards, never an empty one for systemd to merge.
    EXPECT_FALSE(write_with_failing_disk(dir.path(), weekly));
    EXPECT_FALSE(fs::exists(dropin));
    EXPECT_EQ(std::distance(fs::directory_iterator(dropin.parent_path()), {}), 0);

    ASSERT_TRUE(write_timer_dropin(util::Sysroot{dir.path().string()}, weekly));
    std::string old = test::read_text(dropin);
    EXPECT_FALSE(write_with_failing_disk(dir.path(), {true, ScheduleMode::Check, "daily", 0}));
    EXPECT_EQ(test::read_text(dropin), old);
}

}  // namespace
}  // namespace tessera::config

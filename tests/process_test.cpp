#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "support/paths.hpp"

namespace tessera::util {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, OutputAndExitStatus) {
    auto ran = run_program({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->out, "out\n");
    EXPECT_EQ(ran->err, "err\n");
    EXPECT_EQ(ran->exit_code, 3);

    auto missing = run_program({"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Failed to run /nonexistent/program");
    EXPECT_EQ(missing.error().code, ENOENT);
}

// The time limit holds whether the program keeps its output open or closes
// it and goes on running, and the program does not outlive the call.
TEST(RunProgram, AProgramPastItsTimeLimitIsKilled) {
    test::TempDir dir;
    for (const std::string keeps_output : {"", "exec >/dev/null 2>&1;"}) {
        SCOPED_TRACE(keeps_output);
        auto pid_file = dir.path() / "pid";
        auto started = std::chrono::steady_clock::now();
        auto ran = run_program(
            {"sh", "-c", "echo $$ > \"$0\"; " + keeps_output + " exec sleep 30", pid_file.string()},
            {.timeout = 300ms});
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message, "sh did not finish in time");
        EXPECT_LT(took, 10s);
        pid_t pid = std::stoi(test::read_text(pid_file));
        EXPECT_NE(::kill(pid, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace
}  // namespace tessera::util

#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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

// The caller sees each line while the program runs: the program waits for an
// answer to its first line, which only the line callback gives, so output
// handed over at the end would stall it until its time limit.
TEST(RunProgram, LinesReachTheCallerWhileTheProgramRuns) {
    test::TempDir dir;
    auto fifo = dir.path() / "answer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> out;
    std::vector<std::string> err;
    ProcessIo io;
    io.on_line = [&](OutputStream stream, std::string_view line) {
        (stream == OutputStream::Out ? out : err).emplace_back(line);
        if (line == "first") test::write_text(fifo, "go\n");
    };
    auto ran = run_program(
        {"sh", "-c", "echo first; read answer < \"$0\"; echo \"$answer\" >&2; echo; printf last",
         fifo.string()},
        {.timeout = 20s}, io);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(out, (std::vector<std::string>{"first", "", "last"}));
    EXPECT_EQ(err, (std::vector<std::string>{"go"}));
    EXPECT_EQ(ran->out, "first\n\nlast");
}

// What the pacman run asks for: errors read in order among the output, and
// nothing kept but what the callback takes, in pieces of at most MAX_LINE.
TEST(RunProgram, LinesInTheOrderPrintedWithoutKeepingTheOutput) {
    std::vector<std::string> lines;
    ProcessIo io;
    io.keep_output = false;
    io.merge_errors = true;
    io.on_line = [&](OutputStream stream, std::string_view line) {
        EXPECT_EQ(stream, OutputStream::Out);
        lines.emplace_back(line);
    };
    auto ran = run_program({"sh", "-c",
                            "echo one; echo two >&2; echo three; head -c 150000 /dev/zero | "
                            "tr '\\0' x; echo; printf end"},
                           {.timeout = 20s}, io);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->out, "");
    EXPECT_EQ(ran->err, "");
    std::vector<std::string> expected{"one",
                                      "two",
                                      "three",
                                      std::string(MAX_LINE, 'x'),
                                      std::string(MAX_LINE, 'x'),
                                      std::string(150000 - 2 * MAX_LINE, 'x'),
                                      "end"};
    EXPECT_EQ(lines, expected);
}

TEST(RunProgram, AnEnvironmentOfItsOwn) {
    ProcessIo io;
    io.environment = std::vector<std::string>{"ONLY=this"};
    auto ran = run_program({"env"}, {}, io);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->out, "ONLY=this\n");
}

}  // namespace
}  // namespace tessera::util

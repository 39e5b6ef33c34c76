#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

std::string system_root() { return (fixture_dir() / "system").string(); }

TEST(CommandLine, UsageErrorsExitTwoAndPrintNothingOnStdout) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"no-such-command"},
        {"list-installed", "--no-such-option"},
        {"list-installed", "--limit", "abc"},
        {"list-installed", "--limit", "-1"},
        {"list-installed", "--offset", "1.5"},
        {"list-installed", "--offset", "0x10"},
        {"list-installed", "--limit", "18446744073709551616"},
        {"list-installed", "--limit"},
        {"mirror-status", "--timeout", "0"},
        {"test-mirror", "http://127.0.0.1:1/", "--timeout", "86401"},
        {"set-schedule", "--max-packages", "-1"},
        {"search", "x", "--installed", "yes"},
        {"history", "--package", "-x"},
        {"history", "--package", "--help"},
        {"list-installed", "--search=-x"},
        {"ignore", "-x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_in(system_root(), args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        // One line, as every failure begins.
        ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    }
}

// Where the parser's own words would mislead, the message says what is wrong.
TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"list-instaled"},
         "error: Unknown command 'list-instaled'; the nearest is 'list-installed'"},
        {{"--sysroot", "/x", "lst"},
         "error: Unknown command 'lst'; the nearest is 'list-installed'"},
        {{}, "error: A command is required (--help lists them)"},
        {{"ignore", "-x"},
         "error: '-x' is not an option of ignore, and an argument that begins with '-' is taken "
         "as an option"},
        {{"history", "--package", "--help"},
         "error: --package: '--help' begins with '-', so it is an option, never a value"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_backend(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, message + "\n");
    }
}

// Where the sysroot comes from is the subject here, so the option is spelt out.
TEST(CommandLine, SysrootFromOptionOrEnvironment) {
    auto from_option = run_backend({"--sysroot", system_root(), "list-installed"});
    auto from_env = run_backend({"list-installed"}, {"TESSERA_SYSROOT=" + system_root()});
    auto after_command = run_backend({"list-installed", "--sysroot", system_root()});
    EXPECT_EQ(from_option.exit_code, 0);
    EXPECT_EQ(from_env.out, from_option.out);
    EXPECT_EQ(after_command.out, from_option.out);
}

TEST(CommandLine, AFailedWriteOfTheResponseIsAFailure) {
    auto result = run_process({"sh", "-c", "\"$0\" --sysroot \"$1\" list-installed > /dev/full",
                               backend_path(), system_root()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("error: Failed to write the response to standard output"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace tessera::test

/*
 * Checks the backend's contract with its callers: exit code 0 for help and version, 2 for a
 * command line it refuses, 1 for a command that fails while running. Errors go to stderr, starting
 * with "error: " and followed by one "caused by: " line for each deeper reason. The usage tests
 * run tables of argument lists, while the failure test spoils one temporary root step by step,
 * rewriting its configuration before each later run.
 */
#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

// Looks for a few fixed words instead of the full text, so the help can be reworded freely.
TEST(CommandLine, HelpAndVersion) {
    auto help = run_backend({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("list-installed"), std::string::npos);
    EXPECT_NE(help.out.find("--sysroot"), std::string::npos);

    auto command_help = run_backend({"list-installed", "--help"});
    EXPECT_EQ(command_help.exit_code, 0);
    EXPECT_NE(command_help.out.find("--sort-dir"), std::string::npos);

    auto version = run_backend({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test. The
    // trailing space requires the name to end there.
    EXPECT_EQ(version.out.rfind("tessera_backend ", 0), 0u) << version.out;
}

TEST(CommandLine, UsageErrorsExitTwoAndPrintNothingOnStdout) {
    // Numbers must be plain decimal and in range: signs, fractions and hex are refused, and so is
    // 18446744073709551616, which is 2^64, one more than 64 unsigned bits can hold. A value that
    // begins with '-' is refused even when joined to its option by '='.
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
    // Refused before anything is read: the system need not exist.
    TempDir dir;
    for (const auto& args : cases) {
        // Names the failing arguments in the report. A failed ASSERT below leaves the whole test,
        // so the cases after it are not tried.
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_in(dir.path() / "none", args);
        // A missing root makes a valid command exit with 1, as the failure test shows, so 2 means
        // the arguments were refused first.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        // One line, as every failure begins.
        ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    }
}

// Where the parser's own words would mislead, the message says what is wrong.
TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    // In the second case the command follows an option with a value, so "lst" and not "/x" must be
    // reported as the unknown command.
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
        // Compares all of stderr, so a usage hint or second line after the message would fail too.
        EXPECT_EQ(result.err, message + "\n");
    }
}

// Causes run from the outermost step to the innermost, each on its own line, so the last one gives
// the actual reason.
TEST(CommandLine, FailuresPrintErrorAndCausesOnStderrOnly) {
    TempDir dir;
    auto root = dir.path();
    auto missing = run_in(root / "nothing", {"list-installed"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(lines_of(missing.err),
              (std::vector<std::string>{"error: Failed to read pacman configuration from " +
                                            (root / "nothing/etc/pacman.conf").string(),
                                        "caused by: No such file or directory"}));

    // The Include path is absolute in the file but is looked up under the root, and the message
    // must show that full path. The extra level in the chain tells a missing included file from a
    // missing pacman.conf.
    write_text(root / "etc/pacman.conf", "[options]\nInclude = /etc/pacman.d/missing\n");
    auto include = run_in(root, {"list-installed"});
    EXPECT_EQ(include.exit_code, 1);
    EXPECT_EQ(include.out, "");
    EXPECT_EQ(lines_of(include.err),
              (std::vector<std::string>{"error: Failed to read pacman configuration from " +
                                            (root / "etc/pacman.conf").string(),
                                        "caused by: Failed to read included file " +
                                            (root / "etc/pacman.d/missing").string(),
                                        "caused by: No such file or directory"}));

    // A directive before any section header, to check that the cause names both the file and the
    // line.
    write_text(root / "etc/pacman.conf", "DBPath = /x\n");
    auto malformed = run_in(root, {"list-installed"});
    EXPECT_EQ(malformed.exit_code, 1);
    // Must stop the test on a mismatch, since the next check indexes the second line.
    ASSERT_EQ(lines_of(malformed.err).size(), 2u) << malformed.err;
    EXPECT_EQ(lines_of(malformed.err)[1], "caused by: config file " +
                                              (root / "etc/pacman.conf").string() +
                                              ", line 1: All directives must belong to a section.");

    // The earlier runs failed while reading the configuration. This one gets past that, so the
    // database directory has to exist for the repeated section to be the reason it fails.
    std::filesystem::create_directories(root / "var/lib/pacman");
    // Repeating [core] is accepted by the parser and fails when the database is registered a
    // second time, hence the different first line.
    write_text(root / "etc/pacman.conf", "[options]\n[core]\n[core]\n");
    auto duplicate = run_in(root, {"list-installed"});
    EXPECT_EQ(duplicate.exit_code, 1);
    EXPECT_EQ(lines_of(duplicate.err),
              (std::vector<std::string>{"error: Failed to register the sync database 'core'",
                                        "caused by: database already registered"}));
}

}  // namespace
}  // namespace tessera::test

#include <gtest/gtest.h>

#include "support/backend.hpp"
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
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full{"--sysroot", system_root()};
        full.insert(full.end(), args.begin(), args.end());
        auto result = run_backend(full);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
    }
}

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
    EXPECT_EQ(version.out.rfind("tessera_backend ", 0), 0u) << version.out;
}

TEST(CommandLine, SysrootFromOptionOrEnvironment) {
    auto from_option = run_backend({"--sysroot", system_root(), "list-installed"});
    auto from_env = run_backend({"list-installed"}, {"TESSERA_SYSROOT=" + system_root()});
    auto after_command = run_backend({"list-installed", "--sysroot", system_root()});
    EXPECT_EQ(from_option.exit_code, 0);
    EXPECT_EQ(from_env.out, from_option.out);
    EXPECT_EQ(after_command.out, from_option.out);
}

TEST(CommandLine, FailuresPrintErrorAndCausesOnStderrOnly) {
    TempDir dir;
    auto root = dir.path();
    auto missing = run_backend({"--sysroot", (root / "nothing").string(), "list-installed"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(lines_of(missing.err),
              (std::vector<std::string>{"error: Failed to read pacman configuration from " +
                                            (root / "nothing/etc/pacman.conf").string(),
                                        "caused by: No such file or directory"}));

    write_text(root / "etc/pacman.conf", "[options]\nInclude = /etc/pacman.d/missing\n");
    auto include = run_backend({"--sysroot", root.string(), "list-installed"});
    EXPECT_EQ(include.exit_code, 1);
    EXPECT_EQ(include.out, "");
    EXPECT_EQ(lines_of(include.err),
              (std::vector<std::string>{"error: Failed to read pacman configuration from " +
                                            (root / "etc/pacman.conf").string(),
                                        "caused by: Failed to read included file " +
                                            (root / "etc/pacman.d/missing").string(),
                                        "caused by: No such file or directory"}));

    write_text(root / "etc/pacman.conf", "DBPath = /x\n");
    auto malformed = run_backend({"--sysroot", root.string(), "list-installed"});
    EXPECT_EQ(malformed.exit_code, 1);
    ASSERT_EQ(lines_of(malformed.err).size(), 2u) << malformed.err;
    EXPECT_EQ(lines_of(malformed.err)[1], "caused by: config file " +
                                              (root / "etc/pacman.conf").string() +
                                              ", line 1: All directives must belong to a section.");

    std::filesystem::create_directories(root / "var/lib/pacman");
    write_text(root / "etc/pacman.conf", "[options]\n[core]\n[core]\n");
    auto duplicate = run_backend({"--sysroot", root.string(), "list-installed"});
    EXPECT_EQ(duplicate.exit_code, 1);
    EXPECT_EQ(lines_of(duplicate.err),
              (std::vector<std::string>{"error: Failed to register the sync database 'core'",
                                        "caused by: database already registered"}));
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

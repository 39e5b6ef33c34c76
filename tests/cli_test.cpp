/*
 * Runs the backend as a child process to check where the sysroot may come from and what happens
 * when output cannot be written. The sysroot cases compare printed output, so a differing result
 * from either source shows up.
 */
#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

std::string system_root() { return (fixture_dir() / "system").string(); }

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
    // Writes to /dev/full fail with ENOSPC. The two paths arrive as $0 and $1, so the shell does
    // not parse them.
    auto result = run_process({"sh", "-c", "\"$0\" --sysroot \"$1\" list-installed > /dev/full",
                               backend_path(), system_root()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("error: Failed to write the response to standard output"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace tessera::test

// The pacman hook that keeps the sync index current after a transaction.
#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

const fs::path HOOK = fs::path(TESSERA_TEST_SOURCE) / "../pacman/tessera-index.hook.in";

// The hook as the install writes it, naming `binary`.
std::string hook_naming(const std::string& binary) {
    std::string text = read_text(HOOK);
    std::string mark = "@TESSERA_BINARY@";
    text.replace(text.find(mark), mark.size(), binary);
    return text;
}

// pacman reads the hook where the package installs it and runs it after an
// installation. Inside the chroot that --sysroot enters there is no shell,
// so pacman reports that the command failed; that it ran it is what counts.
TEST(PacmanHook, PacmanRunsItAfterATransaction) {
    TempDir dir;
    fs::path root = dir.path() / "root";
    copy_tree(fixture_dir() / "actions", root);
    write_text(root / "usr/share/libalpm/hooks/tessera-index.hook", hook_naming("/usr/bin/true"));
    auto result = run_pacman(root, {"-S", "--noconfirm", "newapp"}, {"LC_ALL=C"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Updating tessera_backend's index of the sync databases..."),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err.find("hook"), std::string::npos) << result.err;  // it parsed
}

// What the hook runs builds the index of every sync database and prints
// nothing.
TEST(PacmanHook, ItsCommandBuildsTheIndexQuietly) {
    TempDir dir;
    fs::path root = dir.path() / "root";
    copy_tree(fixture_dir() / "actions", root);
    std::string hook = hook_naming(backend_path());
    std::string exec_line = hook.substr(hook.find("Exec = ") + 7);
    exec_line = exec_line.substr(0, exec_line.find('\n'));
    ASSERT_TRUE(exec_line.starts_with("/bin/sh -c '")) << exec_line;
    std::string command = exec_line.substr(12, exec_line.size() - 13);

    auto result = run_process({"/bin/sh", "-c", command}, {"TESSERA_SYSROOT=" + root.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    for (const char* repo : {"core", "extra"})
        EXPECT_TRUE(fs::exists(root / "var/cache/tessera/sync" / (std::string(repo) + ".index")))
            << repo;
}

}  // namespace
}  // namespace tessera::test

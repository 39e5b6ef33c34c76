/*
 * Checks two parsers of /proc text: one takes a line of a process's memory map, the other a whole
 * cgroup file. Each test is a table of inputs and expected results in which an empty string means
 * that nothing was found, and a failure prints the input so that its row can be told.
 */
#include "util/proc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessera::util {
namespace {

// The path has to lie under /usr/ and carry the deleted mark: /usrx/lib fails the first, the plain
// libc line the second. Blanks belong to the path, as in "my lib.so".
TEST(DeletedUsrFile, OnlyDeletedFilesUnderUsr) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"7f1c2a000000-7f1c2a022000 r--p 00000000 fe:01 1234  /usr/lib/libc.so.6 (deleted)",
         "/usr/lib/libc.so.6"},
        {"7f1c2a000000-7f1c2a022000 r-xp 00001000 fe:01 99 /usr/lib/my lib.so (deleted)",
         "/usr/lib/my lib.so"},
        {"7f1c2a000000-7f1c2a022000 r--p 00000000 fe:01 1234 /usr/lib/libc.so.6", ""},
        {"7f1c2a000000-7f1c2a022000 rw-s 00000000 00:01 77 /memfd:pool (deleted)", ""},
        {"7f1c2a000000-7f1c2a022000 r--p 00000000 fe:01 1234 /tmp/x (deleted)", ""},
        {"7f1c2a000000-7f1c2a022000 r--p 00000000 fe:01 1234 /usrx/lib (deleted)", ""},
        {"7f1c2a000000-7f1c2a022000 rw-p 00000000 00:00 0 ", ""},
        {"55d0c0000000-55d0c0021000 rw-p 00000000 00:00 0 [heap]", ""},
        {"garbage", ""},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(deleted_usr_file(line).value_or(""), expected) << line;
}

TEST(SystemdUnit, OutermostUnitOfTheManager) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0::/system.slice/sshd.service\n", "sshd.service"},
        {"0::/system.slice/docker.service/inner/cgroup\n", "docker.service"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service\n",
         "user@1000.service"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", "session-2.scope"},
        {"0::/init.scope\n", "init.scope"},
        {"0::/\n", ""},
        // systemd's hybrid layout: the unit is in its own hierarchy.
        {"12:pids:/\n1:name=systemd:/system.slice/cron.service\n0::/\n", "cron.service"},
        // A v1 layout without systemd's hierarchy, and nothing at all.
        {"4:memory:/system.slice/x.service\n", ""},
        {"", ""},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(systemd_unit(file).value_or(""), expected) << file;
}

}  // namespace
}  // namespace tessera::util

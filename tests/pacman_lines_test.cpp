/*
 * Feeds scripted pacman output to PacmanLines and checks what it keeps: error and warning lines
 * labelled with the step that printed them, the end of the output, and a last line that prefers
 * errors. Each line first passes through a ProgressReader, and the event read from it goes with
 * the text into PacmanLines. The results are asked for once the whole list was read.
 */
#include "transaction/pacman_lines.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "transaction/progress.hpp"

namespace tessera::transaction {
namespace {

using Strings = std::vector<std::string>;

// Feeds lines as the pacman run does: each with the event it was read as.
PacmanLines read_all(const Strings& printed, const Strings& known = {}) {
    PacmanLines lines(known);
    // One reader and one PacmanLines serve the whole list, because a warning's label comes from a
    // line read before it.
    ProgressReader reader({.installs = 1, .removals = 1, .downloads = 0});
    for (const auto& line : printed) lines.read(line, reader.read(util::OutputStream::Out, line));
    return lines;
}

TEST(PacmanLines, ErrorsAndWarningsByTheStepTheyCameFrom) {
    auto lines = read_all(
        {
            ":: Synchronizing package databases...",
            "error: failed retrieving file 'extra.db' from mirror.example : timed out",
            ":: Starting full system upgrade...",
            "warning: held: ignoring package upgrade (1.0-1 => 1.5-1)",
            "warning: kept: ignoring package upgrade (1.0-1 => 2.0-1)",
            "resolving dependencies...",
            ":: Processing package changes...",
            "upgrading cfgpkg...",
            "warning: /etc/cfgpkg.conf installed as /etc/cfgpkg.conf.pacnew",
            "removing savepkg...",
            "an error: in the middle is no error",
            ":: Running post-transaction hooks...",
            "(1/2) Arming ConditionNeedsUpdate...",
            "error: command failed to execute correctly",
            "(2/2) Updating the info directory file...",
        },
        // the preview said this one already
        {"held: ignoring package upgrade (1.0-1 => 1.5-1)"});
    // The 'held' line is dropped because its text, without 'warning: ', is in the known list. A
    // label loses the leading ':: ' and the trailing dots of its step line, and a hook's '(1/2)'
    // counter gives way to the word hook.
    EXPECT_EQ(lines.warnings(),
              (Strings{
                  "Synchronizing package databases: error: failed retrieving file 'extra.db' "
                  "from mirror.example : timed out",
                  "Starting full system upgrade: warning: kept: ignoring package upgrade (1.0-1 "
                  "=> 2.0-1)",
                  "upgrading cfgpkg: warning: /etc/cfgpkg.conf installed as "
                  "/etc/cfgpkg.conf.pacnew",
                  "hook 'Arming ConditionNeedsUpdate': error: command failed to execute correctly",
              }));
    EXPECT_TRUE(lines.printed_error());
    // Another hook line was printed later, but the last error wins over it.
    EXPECT_EQ(lines.last_line(), "error: command failed to execute correctly");
}

TEST(PacmanLines, KeepsTheTailAndAtMostTwoHundredWarnings) {
    Strings printed;
    for (int i = 1; i <= 250; ++i) printed.push_back(fmt::format("warning: number {}", i));
    printed.push_back("error: the one that counts");  // left out, but still an error
    for (int i = 1; i <= 30; ++i) printed.push_back(fmt::format("line {}", i));
    auto lines = read_all(printed);
    auto warnings = lines.warnings();
    // 250 warnings and one error make 251 lines: the first 200 are kept and one closing entry
    // counts the other 51.
    ASSERT_EQ(warnings.size(), 201u);
    EXPECT_EQ(warnings[199], "warning: number 200");
    EXPECT_EQ(warnings[200], "51 more error and warning lines of pacman were left out");
    EXPECT_TRUE(lines.printed_error());
    EXPECT_EQ(lines.last_line(), "error: the one that counts");
    std::string tail;
    for (int i = 11; i <= 30; ++i) tail += fmt::format("line {}\n", i);
    // Of the 281 lines printed, the tail holds the last 20, each with its line end.
    EXPECT_EQ(lines.tail(), tail);

    // A pacman that printed nothing.
    auto silent = read_all({});
    EXPECT_EQ(silent.tail(), "");
    EXPECT_EQ(silent.last_line(), "");
    EXPECT_EQ(silent.warnings(), Strings{});
    EXPECT_FALSE(silent.printed_error());
    // Without an error the last line printed is the answer.
    EXPECT_EQ(read_all({"only output"}).last_line(), "only output");
}

}  // namespace
}  // namespace tessera::transaction

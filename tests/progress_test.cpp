#include "transaction/progress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessera::transaction {
namespace {

using util::OutputStream;

struct Expected {
    std::string line;
    std::string event;
    std::optional<std::string> name = std::nullopt;
    std::optional<int64_t> position = std::nullopt;
    std::optional<int64_t> total = std::nullopt;
    OutputStream stream = OutputStream::Out;
};

// One reader over what pacman 6 prints for `-Syu --noconfirm
// --noprogressbar` that replaces a package and runs hooks, in order: the
// database lines count only while pacman synchronizes, and the packages
// added and removed are counted apart, as pacman's own bars count them.
TEST(ProgressReader, ReadsPacmansLinesInOrder) {
    const std::vector<Expected> lines = {
        {":: Synchronizing package databases...", "sync"},
        {" core downloading...", "database", "core"},
        {" extra is up to date", "database", "extra"},
        {":: Starting full system upgrade...", "step"},
        {"warning: held: ignoring package upgrade (1.0-1 => 1.5-1)", "message", std::nullopt,
         std::nullopt, std::nullopt, OutputStream::Err},
        {":: Replace oldname with core/newname? [Y/n] ", "output"},
        {"resolving dependencies...", "step"},
        {"looking for conflicting packages...", "step"},
        {"", "output"},
        {"Packages (3) newname-1.0-1  oldname-1.0-1 [removal]  upa-1.1-1", "output"},
        {":: Proceed with installation? [Y/n] ", "output"},
        {":: Retrieving packages...", "step"},
        {" newname-1.0-1-x86_64 downloading...", "download", "newname-1.0-1-x86_64", 1, 2},
        {" upa-1.1-1-x86_64 downloading...", "download", "upa-1.1-1-x86_64", 2, 2},
        {"checking keyring...", "step"},
        {"checking package integrity...", "step"},
        {"loading package files...", "step"},
        {"checking for file conflicts...", "step"},
        {"checking available disk space...", "step"},
        {":: Running pre-transaction hooks...", "hooks"},
        {"(1/1) Performing snapper pre snapshots...", "hook", "Performing snapper pre snapshots...",
         1, 1},
        {":: Processing package changes...", "step"},
        {"removing oldname...", "remove", "oldname", 1, 1},
        {"installing newname...", "install", "newname", 1, 2},
        {"upgrading upa...", "upgrade", "upa", 2, 2},
        // A package the preview did not count keeps the bar at its end.
        {"reinstalling extra1...", "reinstall", "extra1", 3, 3},
        {"downgrading extra2...", "downgrade", "extra2", 4, 4},
        {"newname: new optional dependency: python", "output"},
        {":: Running post-transaction hooks...", "hooks"},
        {"( 1/12) Arming ConditionNeedsUpdate...", "hook", "Arming ConditionNeedsUpdate...", 1, 12},
        {"(12/12) Updating the info directory file...", "hook",
         "Updating the info directory file...", 12, 12},
        // Near misses are plain output.
        {" two words downloading...", "output"},
        {"removing old packages from cache...", "output"},
        {"(1/x) not a hook", "output"},
        {"(1/2)", "output"},
        {"installing...", "output"},
        {"error: failed to commit transaction (conflicting files)", "message", std::nullopt,
         std::nullopt, std::nullopt, OutputStream::Err},
        // Read from one stream with the output, a warning is known by its word.
        {"warning: /etc/cfgpkg.conf installed as /etc/cfgpkg.conf.pacnew", "message"},
        {"error: command failed to execute correctly", "message"},
    };
    ProgressReader reader({.installs = 2, .removals = 1, .downloads = 2});
    for (const auto& expected : lines) {
        SCOPED_TRACE(expected.line);
        auto event = reader.read(expected.stream, expected.line);
        EXPECT_EQ(event.event, expected.event);
        EXPECT_EQ(event.name, expected.name);
        EXPECT_EQ(event.position, expected.position);
        EXPECT_EQ(event.total, expected.total);
        EXPECT_EQ(event.line, expected.line);
    }
}

}  // namespace
}  // namespace tessera::transaction

/*
 * Checks last_upgrade_time, which looks for the last upgrade line in pacman's log and gives its
 * time, or nothing when there is none. Each case writes a log below a temporary sysroot, where the
 * configured path /var/log/pacman.log is looked up, and compares the time found as UTC text. The
 * cases cover which lines count, where an upgrade may lie relative to the blocks read, and logs
 * that are absent or not a regular file.
 */
#include "log/pacman_log_time.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/paths.hpp"
#include "util/time.hpp"

namespace tessera::log {
namespace {

// Sets the process's time zone for one test (POSIX TZ strings need no tzdata).
class TimeZone {
public:
    // tzset makes the C library take up the new value. The zone belongs to the whole process, so
    // it applies to the code under test too.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A copy would put the old zone back a second time, and perhaps too early.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set, which the destructor restores by unsetting it; an empty TZ is a
    // different setting.
    std::optional<std::string> old_;
};

std::optional<std::string> iso(std::optional<time_t> time) {
    return time ? util::iso_utc(*time) : std::nullopt;
}

// Which lines are upgrades, in both stamp forms (the older in local time).
TEST(PacmanLogTime, TheLastUpgradeLineCounts) {
    TimeZone zone("CET-1");  // UTC+1 all year
    // In the first case the position in the log decides, not the time: 10:00:06+0100 is 09:00:06Z,
    // earlier than the 10:00:05Z of the line before, and still the answer.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"[2024-01-01T10:00:00+0000] [PACMAN] Running 'pacman -Syu'\n"
         "[2024-01-01T10:00:05+0000] [ALPM] upgraded a (1-1 -> 2-1)\n"
         "[2024-01-01T10:00:06+0100] [ALPM] upgraded b (1-1 -> 2-1)\n"
         "[2024-01-02T10:00:00+0000] [ALPM] installed c (1-1)\n"
         "[2024-01-03T10:00:00+0000] [ALPM] downgraded a (2-1 -> 1-1)\n"
         "[2024-01-04T10:00:00+0000] [ALPM-SCRIPTLET] upgraded by a scriptlet's echo\n"
         "[2024-01-05T10:00:00+0000] [PACMAN] upgraded? not a transaction's line\n"
         "upgraded d (1-1 -> 2-1), but on a line without a stamp\n",
         "2024-01-01T09:00:06Z"},
        {"[2014-08-02 12:34] [ALPM] upgraded b (1-1 -> 2-1)\n", "2014-08-02T11:34:00Z"},
        {"[2011-11-05 00:10] upgraded c (1-1 -> 2-1)\n", "2011-11-04T23:10:00Z"},
        {"[2024-01-01T10:00:00+0000] [ALPM] installed a (1-1)\n", std::nullopt},
        {"", std::nullopt},
    };
    test::TempDir dir;
    alpm::PacmanConf conf;
    conf.log_file = "/var/log/pacman.log";
    for (const auto& [text, time] : cases) {
        test::write_text(dir.path() / "var/log/pacman.log", text);
        auto found = last_upgrade_time(util::Sysroot{dir.path().string()}, conf);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(iso(*found), time) << text;
    }
}

// The log's reader goes backwards in blocks; lines cross their edges.
TEST(PacmanLogTime, ReadsTheLogFromItsEnd) {
    const std::string upgrade = "[2024-05-01T08:00:00+0000] [ALPM] upgraded a (1-1 -> 2-1)\n";
    const std::string other = "[2024-05-02T08:00:00+0000] [ALPM] installed b (1-1)\n";
    // Whole lines of 52 bytes, so the result is rounded up to at least `bytes`.
    auto filler = [&](size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += other;
        return text;
    };
    const std::optional<std::string> at = "2024-05-01T08:00:00Z";
    struct Case {
        std::string name;
        std::string log;
        std::optional<std::string> time;
    };
    // In the first case the filler of 65,506 bytes becomes 1260 lines or 65,520 bytes, so the
    // point 64 KiB before the end falls 16 bytes inside the upgrade line. The case with the 'y'
    // line is exactly 128 KiB long, which puts that point inside the long line.
    const std::vector<Case> cases = {
        {"an upgrade across the edge of the last block",
         filler(10'000) + upgrade + filler((64 << 10) - 30), at},
        {"an upgrade far before the end", upgrade + filler(1 << 20), at},
        {"the last line without its line end",
         filler(70'000) + upgrade.substr(0, upgrade.size() - 1), at},
        {"a line longer than a block between", upgrade + std::string(200'000, 'x') + "\n" + other,
         at},
        {"a long line across the edge of two blocks",
         upgrade + std::string((128 << 10) - upgrade.size() - other.size() - 1, 'y') + "\n" + other,
         at},
        {"no upgrade", filler(100'000), std::nullopt},
        {"an upgrade only before the part read", upgrade + filler(LOG_SCAN_LIMIT + 100),
         std::nullopt},
    };
    test::TempDir dir;
    alpm::PacmanConf conf;
    conf.log_file = "/var/log/pacman.log";
    util::Sysroot sysroot{dir.path().string()};
    // A log that does not exist is no error, just no upgrade time.
    EXPECT_EQ(last_upgrade_time(sysroot, conf).value(), std::nullopt);  // no log at all
    for (const auto& c : cases) {
        // The name identifies the case in a failure, as some of the logs are far too long to
        // print.
        SCOPED_TRACE(c.name);
        test::write_text(dir.path() / "var/log/pacman.log", c.log);
        auto time = last_upgrade_time(sysroot, conf);
        ASSERT_TRUE(time) << time.error().message;
        EXPECT_EQ(iso(*time), c.time);
    }

    // A FIFO there is refused, not waited on.
    std::filesystem::remove(dir.path() / "var/log/pacman.log");
    // mkfifo fails on a path that exists, hence the removal first. Opening a FIFO to read normally
    // blocks until a writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo((dir.path() / "var/log/pacman.log").c_str(), 0600), 0);
    auto fifo = last_upgrade_time(sysroot, conf);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(util::one_line(fifo.error()), "Failed to read pacman's log " +
                                                (dir.path() / "var/log/pacman.log").string() +
                                                ": not a regular file");
}

}  // namespace
}  // namespace tessera::log

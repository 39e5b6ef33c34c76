/*
 * Runs the backend's history command on pacman logs made up in a temporary root and checks the
 * JSON it prints. LogRoot lays down the configuration and the log, the backend is run on that
 * root, and summarize or commands flattens the answer into strings that compare in one step. Small
 * logs written by hand pin how lines become transactions. Generated ones cover paging, the package
 * filter and the counts kept on disk, where a run with TESSERA_NO_INDEX=1 gives the answer to
 * match.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/backend.hpp"
#include "support/paths.hpp"
#include "util/text.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// A root holding only pacman.conf and a log: history needs nothing else.
struct LogRoot {
    TempDir dir;
    // The default configuration names no LogFile, so the backend looks in var/log/pacman.log,
    // where the log is written. A test that sets LogFile passes its own conf and writes that file
    // itself.
    explicit LogRoot(const std::string& log, const std::string& conf = "[options]\n") {
        write_text(dir.path() / "etc/pacman.conf", conf);
        write_text(dir.path() / "var/log/pacman.log", log);
    }
    fs::path root() const { return dir.path(); }
};

// One line per transaction: "STARTED OUTCOME COMMAND: CHANGE, CHANGE".
std::vector<std::string> summarize(const json& response) {
    // A transaction reads, for example, "2020-01-03T10:00:01Z failed pacman -S c:" when it changed
    // nothing, and goes on after the colon with its changes otherwise. A null command shows as
    // "-".
    std::vector<std::string> lines;
    for (const auto& t : response["transactions"]) {
        std::string line = t["started"].get<std::string>() + " " + t["outcome"].get<std::string>() +
                           " " + (t["command"].is_null() ? "-" : t["command"].get<std::string>()) +
                           ":";
        // The completed flag is not part of the line, so it is held to the outcome here, for each
        // transaction that passes through.
        EXPECT_EQ(t["completed"], t["outcome"] == "completed");
        for (const auto& c : t["changes"]) {
            // An install has no old version and a removal no new one; both come as null and show
            // as "-", as in "removed gone 0.9-1 -,".
            auto or_dash = [](const json& v) { return v.is_null() ? "-" : v.get<std::string>(); };
            // The comma follows each change, the last one too, so expected lines with changes end
            // in ",".
            line += util::concat({" ", c["action"].get<std::string>(), " ",
                                  c["name"].get<std::string>(), " ", or_dash(c["old_version"]), " ",
                                  or_dash(c["new_version"]), ","});
        }
        lines.push_back(line);
    }
    return lines;
}

struct LogCase {
    const char* name;
    std::string log;
    std::vector<std::string> transactions;  // newest first
    // Lines of the log that the answer reports as skipped.
    uint64_t skipped;
};

// Central European time with summer time, for the old time stamps.
const std::string CET = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// A transaction starts at its "transaction started" line, not at the Running line: 21:30:12+0100
// gives 20:30:12Z although the command was logged at 21:30:10. Where the log has no such line, the
// first change gives the time. A command belongs to one transaction: the unfinished one of 2
// January follows pacman -Syu but has no Running line of its own, so its command is null.
TEST(History, ReadsEveryKindOfLogLine) {
    // The nine skipped lines of the fifth case are the first five (the empty one counts), the
    // [PACMAN] line after the hook, the late install, the second completed line and the cut line.
    // The hook line after the end is not among them, which agrees with the first case and its
    // count of 0.
    const std::vector<LogCase> cases = {
        {"an upgrade with hooks and scriptlets, pacman 5.2 and later",
         "[2019-11-10T21:30:10+0100] [PACMAN] Running 'pacman -Syu'\n"
         "[2019-11-10T21:30:10+0100] [PACMAN] synchronizing package lists\n"
         "[2019-11-10T21:30:11+0100] [PACMAN] starting full system upgrade\n"
         "[2019-11-10T21:30:12+0100] [ALPM] running '00-pre.hook'...\n"
         "[2019-11-10T21:30:12+0100] [ALPM] transaction started\n"
         "[2019-11-10T21:30:12+0100] [ALPM] upgraded bash (5.0.009-1 -> 5.0.011-1)\n"
         "[2019-11-10T21:30:12+0100] [ALPM-SCRIPTLET] >>> Updating module dependencies...\n"
         "[2019-11-10T21:30:12+0100] [ALPM] installed newpkg (1:2.0-1)\n"
         "[2019-11-10T21:30:12+0100] [ALPM] downgraded old (2.0-1 -> 1.0-1)\n"
         "[2019-11-10T21:30:12+0100] [ALPM] reinstalled same (1.0-1)\n"
         "[2019-11-10T21:30:12+0100] [ALPM] removed gone (0.9-1)\n"
         "[2019-11-10T21:30:13+0100] [ALPM] warning: /etc/x installed as /etc/x.pacnew\n"
         "[2019-11-10T21:30:13+0100] [ALPM] transaction completed\n"
         "[2019-11-10T21:30:13+0100] [ALPM] running '30-systemd-update.hook'...\n"
         "[2019-11-10T21:30:13+0100] [ALPM-SCRIPTLET] reloading\n",
         {"2019-11-10T20:30:12Z completed pacman -Syu: upgraded bash 5.0.009-1 5.0.011-1, "
          "installed newpkg - 1:2.0-1, downgraded old 2.0-1 1.0-1, reinstalled same 1.0-1 1.0-1, "
          "removed gone 0.9-1 -,"},
         0},
        {"the old time stamp in local time, pacman 4.2 to 5.1",
         "[2014-08-02 12:34] [PACMAN] Running 'pacman -S vim'\n"
         "[2014-08-02 12:34] [ALPM] transaction started\n"
         "[2014-08-02 12:34] [ALPM] installed vim (7.4.373-1)\n"
         "[2014-08-02 12:35] [ALPM] transaction completed\n",
         {"2014-08-02T10:34:00Z completed pacman -S vim: installed vim - 7.4.373-1,"},
         0},
        {"no start and end lines: pacman 4.1, and older without callers",
         "[2013-01-05 10:00] Running 'pacman -Syu'\n"
         "[2013-01-05 10:00] synchronizing package lists\n"
         "[2013-01-05 10:01] upgraded linux (3.6.11-1 -> 3.7.1-1)\n"
         "[2014-03-01 09:00] [PACMAN] Running 'pacman -S htop'\n"
         "[2014-03-01 09:00] [PACMAN] installed htop (1.0.2-2)\n",
         {"2014-03-01T08:00:00Z unknown pacman -S htop: installed htop - 1.0.2-2,",
          "2013-01-05T09:01:00Z unknown pacman -Syu: upgraded linux 3.6.11-1 3.7.1-1,"},
         0},
        {"interrupted, unfinished and failed",
         "[2020-01-01T10:00:00+0000] [PACMAN] Running 'pacman -Syu'\n"
         "[2020-01-01T10:00:01+0000] [ALPM] transaction started\n"
         "[2020-01-01T10:00:02+0000] [ALPM] upgraded a (1-1 -> 2-1)\n"
         "[2020-01-01T10:00:03+0000] [ALPM] transaction interrupted\n"
         "[2020-01-02T10:00:01+0000] [ALPM] transaction started\n"
         "[2020-01-02T10:00:02+0000] [ALPM] upgraded b (1-1 -> 2-1)\n"
         "[2020-01-03T10:00:00+0000] [PACMAN] Running 'pacman -S c'\n"
         "[2020-01-03T10:00:01+0000] [ALPM] transaction started\n"
         "[2020-01-03T10:00:02+0000] [ALPM] transaction failed\n",
         {"2020-01-03T10:00:01Z failed pacman -S c:",
          "2020-01-02T10:00:01Z unfinished -: upgraded b 1-1 2-1,",
          "2020-01-01T10:00:01Z interrupted pacman -Syu: upgraded a 1-1 2-1,"},
         0},
        {"skipped: a run without a transaction, garbage, lines after the end, a cut line",
         "[2020-01-01T10:00:00+0000] [PACMAN] Running 'pacman -Sy'\n"
         "[2020-01-01T10:00:00+0000] [PACMAN] synchronizing package lists\n"
         "garbage\n"
         "\n"
         "[2020-13-01T10:00:00+0000] [ALPM] a month that is not\n"
         "[2020-01-02T10:00:00+0000] [PACMAN] Running 'pacman -S x'\n"
         "[2020-01-02T10:00:01+0000] [ALPM] transaction started\n"
         "[2020-01-02T10:00:02+0000] [ALPM] installed x (1-1)\n"
         "[2020-01-02T10:00:03+0000] [ALPM] transaction completed\n"
         "[2020-01-02T10:00:03+0000] [ALPM] running '30-hook.hook'...\n"
         "[2020-01-02T10:00:03+0000] [PACMAN] not the transaction's\n"
         "[2020-01-02T10:00:03+0000] [ALPM] installed late (1-1)\n"
         "[2020-01-02T10:00:03+0000] [ALPM] transaction completed\n"
         "[2020-01-02T10:00:0",
         {"2020-01-02T10:00:01Z completed pacman -S x: installed x - 1-1,"},
         9},
        {"cut short inside a transaction",
         "[2020-01-01T10:00:00+0000] [PACMAN] Running 'pacman -Syu'\n"
         "[2020-01-01T10:00:01+0000] [ALPM] transaction started\n"
         "[2020-01-01T10:00:02+0000] [ALPM] upgraded a (1-1 -> 2-1)\n"
         "[2020-01-01T10:00:02+0000] [ALPM] upgraded b (1-1 -> 2",
         {"2020-01-01T10:00:01Z unfinished pacman -Syu: upgraded a 1-1 2-1,"},
         1},
        {"another front end, without Running lines",
         "[2021-05-05T10:00:00+0200] [PAMAC] synchronizing package lists\n"
         "[2021-05-05T10:00:01+0200] [ALPM] transaction started\n"
         "[2021-05-05T10:00:02+0200] [ALPM] removed z (1-1)\n"
         "[2021-05-05T10:00:03+0200] [ALPM] transaction completed\n",
         {"2021-05-05T08:00:01Z completed -: removed z 1-1 -,"},
         1},
        {"empty", "", {}, 0},
    };
    for (const auto& c : cases) {
        LogRoot root(c.log);
        // The zone matters only to stamps without an offset: 12:34 in August is summer time and
        // gives 10:34Z, while 10:01 in January gives 09:01Z. It is set for every case, so the
        // result does not depend on the machine's own zone.
        auto response = run_json(root.root(), {"history"}, {CET});
        EXPECT_EQ(summarize(response), c.transactions) << c.name;
        EXPECT_EQ(response["total"], c.transactions.size()) << c.name;
        EXPECT_EQ(response["skipped_lines"], c.skipped) << c.name;
    }
}

// The number of a transaction is also its second within the minute, so count must stay below 60.
std::string numbered_log(int count) {
    std::string log;
    for (int i = 1; i <= count; ++i) {
        std::string stamp =
            "[2020-01-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+0000] ";
        log += stamp + "[PACMAN] Running 'pacman -S p" + std::to_string(i) + "'\n";
        log += stamp + "[ALPM] transaction started\n";
        log += stamp + "[ALPM] installed p" + std::to_string(i) + " (1-1)\n";
        // With a count of 10 this adds a second change to transactions 3, 6 and 9, inside the
        // transaction, before its completed line.
        if (i % 3 == 0)
            log += stamp + "[ALPM] upgraded every3 (1-1 -> " + std::to_string(i) + "-1)\n";
        log += stamp + "[ALPM] transaction completed\n";
    }
    return log;
}

// Every transaction must have a command here, since a null does not convert to a string.
std::vector<std::string> commands(const json& response) {
    std::vector<std::string> out;
    for (const auto& t : response["transactions"]) out.push_back(t["command"]);
    return out;
}

TEST(History, PagesNewestFirstAndKeepsOnlyThePackagesChanges) {
    LogRoot root(numbered_log(10));
    auto page = run_json(root.root(), {"history", "--offset", "2", "--limit", "3"});
    // Offset 2 passes over p10 and p9, and the next three are the page.
    EXPECT_EQ(commands(page),
              (std::vector<std::string>{"pacman -S p8", "pacman -S p7", "pacman -S p6"}));
    // The total counts all transactions, not those on the page.
    EXPECT_EQ(page["total"], 10);
    // An offset equal to the total is no error: the page is an empty array.
    EXPECT_EQ(run_json(root.root(), {"history", "--offset", "10"})["transactions"], json::array());

    auto every3 = run_json(root.root(), {"history", "--package", "every3", "--limit", "2"});
    EXPECT_EQ(every3["total"], 3);
    // Transaction 9 also installed p9, but the filter leaves only the changes of every3. The limit
    // drops transaction 3, which the total of 3 still counts.
    EXPECT_EQ(summarize(every3),
              (std::vector<std::string>{
                  "2020-01-01T10:00:09Z completed pacman -S p9: upgraded every3 1-1 9-1,",
                  "2020-01-01T10:00:06Z completed pacman -S p6: upgraded every3 1-1 6-1,"}));
    // Names match whole: "p1" does not find p10, and "p" finds nothing.
    EXPECT_EQ(run_json(root.root(), {"history", "--package", "p1"})["total"], 1);
    EXPECT_EQ(run_json(root.root(), {"history", "--package", "p"})["total"], 0);
}

TEST(History, ReadsTheLogFileOfPacmanConf) {
    // The log at the default place is left empty, so reading it by mistake would give a total of
    // 0.
    LogRoot root("", "[options]\nLogFile = /srv/logs/pacman.log\n");
    write_text(root.root() / "srv/logs/pacman.log", numbered_log(2));
    auto response = run_json(root.root(), {"history"});
    EXPECT_EQ(response["log_file"], (root.root() / "srv/logs/pacman.log").string());
    EXPECT_EQ(response["total"], 2);
}

TEST(History, FailsOnALogItCannotRead) {
    LogRoot missing("");
    fs::remove(missing.root() / "var/log/pacman.log");
    LogRoot fifo("");
    // The constructor has already written a log there, and mkfifo fails on a name that exists.
    fs::remove(fifo.root() / "var/log/pacman.log");
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
    // reader that did so would hang rather than report the error.
    ASSERT_EQ(::mkfifo((fifo.root() / "var/log/pacman.log").c_str(), 0644), 0);
    for (const auto* root : {&missing, &fifo}) {
        auto result = run_in(root->root(), {"history"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("error: Failed to read pacman's log " +
                                  (root->root() / "var/log/pacman.log").string()),
                  std::string::npos)
            << result.err;
    }
}

// A log past the size from which the older part is counted apart: the
// transactions of numbered_log's form, a line without a stamp every 100.
std::string long_log(int from, int count) {
    // All stamps are the same, so only the place in the log tells newer from older. Separate
    // ranges of from keep the package names of later pieces apart from the earlier ones.
    std::string log;
    for (int i = from; i < from + count; ++i) {
        std::string stamp = "[2020-01-01T10:00:00+0000] ";
        std::string n = std::to_string(i);
        log += util::concat({stamp, "[PACMAN] Running 'pacman -S p", n, "'\n", stamp,
                             "[ALPM] transaction started\n", stamp, "[ALPM] installed p", n,
                             " (1-1)\n", stamp, "[ALPM] transaction completed\n"});
        if (i % 3 == 0) log += stamp + "[ALPM] upgraded every3 (1-1 -> " + n + "-1)\n";
        // 30,000 transactions from 0 give 300 such lines, spread over the whole log, so skipped
        // lines have to be carried in the kept counts too.
        if (i % 100 == 0) log += "a line without a stamp\n";
    }
    return log;
}

// The counts kept between calls: the same answers byte for byte as without
// them, after the log grows, is rotated, truncated or rewritten in place.
TEST(History, TheCheckpointGivesTheSameAnswers) {
    LogRoot root(long_log(0, 30000));
    auto log = root.root() / "var/log/pacman.log";
    auto checkpoints = root.root() / "var/cache/tessera/history/checkpoints";
    const std::vector<std::vector<std::string>> queries = {
        {"history"},
        {"history", "--package", "every3", "--limit", "3"},
        {"history", "--offset", "7", "--limit", "2"}};
    // Output is compared as raw text, so totals, skipped lines and the page must all agree. The
    // expected answer is made anew at each step, because the log has changed since the last one.
    auto same = [&](const std::string& step) {
        for (const auto& query : queries) {
            auto expected = run_in(root.root(), query, {"TESSERA_NO_INDEX=1"});
            ASSERT_EQ(expected.exit_code, 0);
            EXPECT_EQ(run_in(root.root(), query).out, expected.out) << step;  // may count
            EXPECT_EQ(run_in(root.root(), query).out, expected.out) << step;  // from the checkpoint
        }
    };
    same("first");
    // Without this check the comparisons would also pass if no checkpoint were ever written.
    ASSERT_TRUE(fs::exists(checkpoints));

    // The stream is a temporary: it closes at the end of the statement, so the text is in the file
    // before the next run.
    auto append = [&](const std::string& text) { std::ofstream(log, std::ios::app) << text; };
    append(long_log(30000, 50));
    same("appended");

    // Rotated: another file in its place, as logrotate leaves it.
    fs::rename(log, log.string() + ".1");
    // The old log still exists under its new name, so this one cannot have the same inode number.
    write_text(log, long_log(100000, 25000));
    same("rotated");

    fs::resize_file(log, fs::file_size(log) / 3);
    // The cut may fall inside a line; the newline ends that line and keeps the first appended one
    // whole.
    append("\n" + long_log(200000, 5));
    same("truncated");

    // Rewritten in place: the same size, the first line's stamp unreadable
    // (one more skipped line).
    {
        // Opening for both reading and writing keeps the content, where a plain output stream
        // would empty the file.
        std::fstream out(log, std::ios::in | std::ios::out | std::ios::binary);
        // The stamp "[2020-01-01T10:00:00+0000]" is 26 characters long, so the size and every line
        // break stay where they were.
        out << std::string(26, 'x');
    }
    same("rewritten");

    // Believed only when trusted: a forged count shows when it is, and not
    // when others may write the file.
    std::string real = read_text(checkpoints);
    auto forged_total = [&](fs::perms perms) {
        // Each forgery starts from the real text, so the second is not built on what the first run
        // left behind.
        std::string forged = real;
        size_t line = forged.find('\n') + 1;
        // Five spaces are passed on the second line, which leaves line at the start of its sixth
        // field.
        for (int field = 0; field < 5; ++field) line = forged.find(' ', line) + 1;
        // One more leading digit keeps the field a number but changes its value: 24 would become
        // 124.
        forged.insert(line, "1");  // the total, with a leading 1
        write_text(checkpoints, forged);
        fs::permissions(checkpoints, perms);
        return run_json(root.root(), {"history"})["total"];
    };
    auto honest = run_json(root.root(), {"history"}, {"TESSERA_NO_INDEX=1"})["total"];
    // This shows that the stored count is really used; otherwise the next check would pass even if
    // the file were never read.
    EXPECT_NE(forged_total(fs::perms(0644)), honest);
    // With write permission for group and others the file is disregarded and the log counted
    // again.
    EXPECT_EQ(forged_total(fs::perms(0666)), honest);
    write_text(checkpoints, "damaged\n");
    same("damaged");
}
}  // namespace
}  // namespace tessera::test

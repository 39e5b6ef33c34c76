/*
 * Checks the reading of pacman's log from single lines up to whole histories. A line is split into
 * stamp, caller and message, and the message may then parse as a package change. ReverseLines
 * hands out a file's lines from the last to the first, and NewestFirstTransactions groups them
 * into transactions. Two checks compare against a simpler way to the same result: a forward split
 * for the reverse reader, and one reader over the whole file for read_log_history. Results are
 * turned into short strings so that a mismatch can be read in the test's output.
 */
#include "log/pacman_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "log/log_history.hpp"
#include "support/paths.hpp"
#include "util/fd.hpp"
#include "util/reverse_lines.hpp"

namespace tessera::log {
namespace {

using test::TempDir;
using test::write_text;

// The caller as a word, "-" for none; "no" when the line is not a log line.
std::string describe(std::string_view text) {
    // An empty result means that the text has no valid stamp; a line with a stamp but no caller is
    // still a log line.
    auto line = parse_log_line(text);
    if (!line) return "no";
    const char* caller = line->caller == LogCaller::Alpm            ? "ALPM"
                         : line->caller == LogCaller::AlpmScriptlet ? "SCRIPTLET"
                         : line->caller == LogCaller::Pacman        ? "PACMAN"
                         : line->caller == LogCaller::Other         ? "OTHER"
                                                                    : "-";
    return std::string(caller) + "|" + std::string(line->message);
}

TEST(PacmanLogLine, StampsCallersAndGarbage) {
    // The two stamp forms are strict: the one with a T needs seconds and an offset, the one with a
    // space has neither. Dates are checked against the calendar, so February 29 passes in 2024 and
    // fails in 2023.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[2019-11-10T21:30:10+0100] [ALPM] upgraded a (1-1 -> 2-1)",
         "ALPM|upgraded a (1-1 -> 2-1)"},
        {"[2014-08-02 12:34] [PACMAN] Running 'pacman -Syu'", "PACMAN|Running 'pacman -Syu'"},
        {"[2019-11-10T21:30:10-0330] [ALPM-SCRIPTLET] >>> done", "SCRIPTLET|>>> done"},
        {"[2019-11-10T21:30:10+0100] [PAMAC] synchronizing", "OTHER|synchronizing"},
        {"[2012-05-01 10:00] upgraded linux (3.3-1 -> 3.4-1)", "-|upgraded linux (3.3-1 -> 3.4-1)"},
        // Brackets that are no caller stay in the message.
        {"[2012-05-01 10:00] [not a caller] x", "-|[not a caller] x"},
        {"[2024-02-29T00:00:00+0000] [ALPM] leap day", "ALPM|leap day"},
        {"[2023-02-29T00:00:00+0000] [ALPM] no such day", "no"},
        {"[2019-13-10T21:30:10+0100] [ALPM] month 13", "no"},
        {"[2019-11-10T24:30:10+0100] [ALPM] hour 24", "no"},
        {"[2019-11-10T21:30:10+2400] [ALPM] offset", "no"},
        {"[2019-11-10T21:30:10] [ALPM] no offset", "no"},
        {"[2019-11-10 21:30:10] [ALPM] seconds in the old form", "no"},
        {"[2019-11-10T21:30:10+0100][ALPM] no space", "no"},
        {"[2019-11-10T21:3", "no"},
        {"garbage", "no"},
        {"", "no"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe(text), expected) << text;
}

TEST(PacmanLogLine, StampTimesInUtc) {
    auto iso = [](std::string_view stamp) { return stamp_time(stamp, StampFormat::Iso); };
    // Both stamps name 20:30:10Z: 21:30:10 less one hour, and 15:00:10 plus five and a half hours.
    EXPECT_EQ(iso("2019-11-10T21:30:10+0100"), 1573417810);
    EXPECT_EQ(iso("2019-11-10T15:00:10-0530"), 1573417810);
    EXPECT_EQ(iso("1970-01-01T00:00:00+0000"), 0);
    // The old form is local time: the process's TZ, here Central European
    // with summer time from the last Sunday of March.
    const char* saved = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    // Later the pointer only tells whether TZ was set at all.
    std::string old = saved != nullptr ? saved : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // These are EXPECT checks, which go on after a mismatch, so the zone is restored below in
    // either case. The August time is two hours ahead of UTC and the January one is one hour
    // ahead.
    EXPECT_EQ(stamp_time("2014-08-02 12:34", StampFormat::Local), 1406975640);  // 10:34Z
    EXPECT_EQ(stamp_time("2014-01-02 12:34", StampFormat::Local), 1388662440);  // 11:34Z
    if (saved != nullptr)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The change as "ACTION NAME OLD NEW", with "-" for a version the change does not have, or "no"
// when the message is not a change. An install has no old version, a removal no new one, and a
// reinstall has the same version twice.
std::string change_of(std::string_view message, LogCaller caller = LogCaller::Alpm) {
    // The stamp is left empty because the result here depends on the caller and the message.
    auto change = parse_change(LogLine{"", StampFormat::Iso, caller, message});
    if (!change) return "no";
    return std::string(action_name(change->action)) + " " + std::string(change->name) + " " +
           std::string(change->old_version.value_or("-")) + " " +
           std::string(change->new_version.value_or("-"));
}

TEST(PacmanLogLine, Changes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"installed bash (5.2.021-1)", "installed bash - 5.2.021-1"},
        {"upgraded lib32-gcc-libs (1:13.1-1 -> 1:13.2-1)",
         "upgraded lib32-gcc-libs 1:13.1-1 1:13.2-1"},
        {"downgraded x (2.0-1 -> 1.0-1)", "downgraded x 2.0-1 1.0-1"},
        {"reinstalled python-pip (23.0-1)", "reinstalled python-pip 23.0-1 23.0-1"},
        {"removed gtk+ (2.24-1)", "removed gtk+ 2.24-1 -"},
        {"upgraded a (1.0-1)", "no"},            // an upgrade names both versions
        {"installed a (1.0-1 -> 2.0-1)", "no"},  // an install one
        {"installed a (1.0-1", "no"},
        {"installed a (1.0-1) trailing", "no"},
        {"installed a b (1.0-1)", "no"},
        {"installed -a (1.0-1)", "no"},
        {"installed a ()", "no"},
        {"removed directory /usr/share/x (no remaining owners)", "no"},
        {"installed as /etc/x.pacnew", "no"},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(change_of(message), expected) << message;
    // pacman 4.1 logged changes itself; scriptlet output is never one.
    EXPECT_EQ(change_of("installed a (1-1)", LogCaller::Pacman), "installed a - 1-1");
    // Lines without a caller, as in the oldest logs, count as well.
    EXPECT_EQ(change_of("installed a (1-1)", LogCaller::None), "installed a - 1-1");
    EXPECT_EQ(change_of("installed a (1-1)", LogCaller::AlpmScriptlet), "no");
}

// "OFFSET:TEXT" ("LONG" for a line too long, "~" after an unterminated one).
std::string describe(const util::ReverseLines::Line& line) {
    // The closing space separates the lines when several descriptions are joined.
    return std::to_string(line.offset) + ":" +
           (line.too_long ? std::string("LONG") : std::string(line.text)) +
           (line.unterminated ? "~" : "") + " ";
}

// The lines of `content` from the last, as a reader from the start sees them.
std::string forward_lines(const std::string& content, size_t longest) {
    // For "a\nb" and a longest of 1 the result is "2:b~ 0:a ".
    std::string lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t newline = content.find('\n', start);
        bool last = newline == std::string::npos;
        size_t end = last ? content.size() : newline;
        util::ReverseLines::Line line;
        line.offset = start;
        // The line end is not counted, so a line of exactly `longest` bytes is still given whole.
        line.too_long = end - start > longest;
        if (!line.too_long) line.text = std::string_view(content).substr(start, end - start);
        line.unterminated = last;
        // Inserting at the front turns the forward order into the reverse one.
        lines.insert(0, describe(line));
        // After a final line end `start` equals the size and the loop stops, so "a\n" is one line
        // and not a second, empty one.
        start = last ? end : end + 1;
    }
    return lines;
}

TEST(ReverseLines, AgreesWithAForwardSplitAtEveryBufferSize) {
    TempDir dir;
    const std::vector<std::string> contents = {
        "",
        "\n",
        "\n\n",
        "a",
        "a\n",
        "a\nb",
        "ab\n\ncd\n",
        std::string(40, 'x') + "\nshort\n",
        "short\n" + std::string(40, 'y'),
        "1\n22\n333\n4444\n55555\n666666\n",
    };
    // The limits lie around the line lengths: 5 just fits "short" and "55555", while 64 is more
    // than the longest line of 40.
    for (size_t longest : {1UL, 2UL, 3UL, 5UL, 8UL, 64UL}) {
        for (const auto& content : contents) {
            write_text(dir.path() / "log", content);
            util::Fd fd(::open((dir.path() / "log").c_str(), O_RDONLY));
            util::ReverseLines reader(fd.get(), 0, content.size(), longest);
            std::string lines;  // each line's text is valid until the next call
            for (;;) {
                auto line = reader.next();
                ASSERT_TRUE(line) << line.error().message;
                // The outer result carries a read error; an empty inner one means that the
                // beginning was reached.
                if (!*line) break;
                lines += describe(**line);
            }
            EXPECT_EQ(lines, forward_lines(content, longest))
                << "longest " << longest << ", content '" << content << "'";
        }
    }
}

TEST(ReverseLines, AFileThatShrankIsAnError) {
    TempDir dir;
    write_text(dir.path() / "log", "a\nb\n");
    util::Fd fd(::open((dir.path() / "log").c_str(), O_RDONLY));
    // The file has 4 bytes but the reader is told 100, as if it had been cut after its size was
    // taken. That has to give an error and not pass for the end of the lines.
    util::ReverseLines reader(fd.get(), 0, 100, 8);
    EXPECT_FALSE(reader.next());
}

// A log of every kind of run, in both time forms, with garbage, long lines
// and runs without transactions, of about `size` bytes.
std::string mixed_log(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    // The remainder of the generator's raw output gives the same log for a seed with every
    // standard library, which the standard distributions do not promise.
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::string log;
    auto line = [&](bool iso, const std::string& caller, const std::string& message) {
        log += iso ? "[2020-03-04T05:06:07+0100] " : "[2015-03-04 05:06] ";
        if (!caller.empty()) log += "[" + caller + "] ";
        log += message + "\n";
    };
    const std::vector<std::string> ends = {"completed", "interrupted", "failed"};
    // The size is checked between runs, so the log ends somewhat past `size` and no run is cut
    // short.
    while (log.size() < size) {
        bool iso = pick(2) == 0;
        std::string pkg = "pkg" + std::to_string(pick(40));
        unsigned kind = pick(1000);
        if (kind < 100) {  // a refresh only
            line(iso, "PACMAN", "Running 'pacman -Sy'");
            line(iso, "PACMAN", "synchronizing package lists");
        } else if (kind < 200) {  // pacman before 4.2
            line(iso, pick(2) ? "PACMAN" : "", "Running 'pacman -S " + pkg + "'");
            line(iso, pick(2) ? "PACMAN" : "", "installed " + pkg + " (1.0-1)");
        } else if (kind < 300) {
            log += pick(2) ? "garbage\n" : "\n";
        } else if (kind < 302) {  // a long command line, past the part finder's block
            line(iso, "PACMAN", "Running 'pacman -S " + std::string(70'000, 'p') + "'");
        } else if (kind < 304) {  // longer than the readers take whole
            log += "[2020-03-04T05:06:07+0100] " + std::string(300'000, 'z') + "\n";
        } else {
            // A quarter of the transactions have no command line before them.
            if (pick(4) != 0) line(iso, "PACMAN", "Running 'pacman -Syu'");
            line(iso, "ALPM", "transaction started");
            for (unsigned i = pick(20); i > 0; --i) {
                line(iso, "ALPM", "upgraded pkg" + std::to_string(pick(40)) + " (1.0-1 -> 1.1-1)");
                if (pick(8) == 0) line(iso, "ALPM-SCRIPTLET", "output");
            }
            // About one transaction in six has no end line, so a reader has to close it by what
            // stands around it.
            if (pick(6) != 0) line(iso, "ALPM", "transaction " + ends[pick(3)]);
            if (pick(3) == 0) line(iso, "ALPM", "running '30-hook.hook'...");
            if (pick(10) == 0) line(iso, "PACMAN", "stray after the end");
        }
    }
    // The last line has no line end, like one that pacman is still writing.
    return log + "[2020-03-04T05:06:07+0100] [ALPM] cut sho";
}

// What one reader from the end to the beginning finds.
LogHistory one_reader(int fd, uint64_t size, const NewestFirstTransactions::Options& options) {
    NewestFirstTransactions reader(options);
    util::ReverseLines lines(fd, 0, size, LOG_LINE_LIMIT);
    // A line's text is valid until the next call of next(), so it is fed at once.
    while (auto line = lines.next().value()) {
        reader.feed({line->text, line->too_long, line->unterminated, line->offset});
    }
    reader.finish();
    // Braces evaluate from left to right, so both counts are read before take_page() is called.
    return {reader.total(), reader.skipped_lines(), reader.take_page()};
}

std::string page_summary(const std::vector<Transaction>& page) {
    std::string text;
    for (const auto& transaction : page) {
        // The command is cut to 30 characters, as some are 70,000 long and would bury a mismatch.
        text += transaction.stamp + " " + std::string(outcome_name(transaction.outcome)) + " " +
                transaction.command.value_or("-").substr(0, 30) + " " +
                std::to_string(transaction.changes.size()) + "|";
    }
    return text;
}

TEST(LogHistory, PartsReadAtOnceCountAsOneReaderDoes) {
    TempDir dir;
    // 24 MiB, with a fixed seed so that a failure can be repeated.
    std::string log = mixed_log(size_t{24} << 20, 7);
    write_text(dir.path() / "log", log);
    util::Fd fd(::open((dir.path() / "log").c_str(), O_RDONLY));
    // Each case gives the package, the page's offset and its limit; no package means all
    // transactions.
    const std::vector<NewestFirstTransactions::Options> cases = {
        {std::nullopt, 0, 50},           {std::nullopt, 3000, 20},
        {std::string("pkg7"), 0, 10},    {std::string("pkg7"), 100, 10},
        {std::string("nothing"), 0, 10},
    };
    for (const auto& options : cases) {
        auto expected = one_reader(fd.get(), log.size(), options);
        auto history = read_log_history(fd.get(), log.size(), options);
        ASSERT_TRUE(history) << history.error().message;
        if (options.package != "nothing") {
            // Without matches past the offset both pages would be empty and would agree without
            // showing anything.
            EXPECT_GT(expected.total, options.page_offset);
        }
        EXPECT_EQ(history->total, expected.total) << options.package.value_or("all");
        EXPECT_EQ(history->skipped_lines, expected.skipped_lines);
        EXPECT_EQ(page_summary(history->page), page_summary(expected.page));
        // The page holds what is left after the offset, up to the limit: a total of 3010 with
        // offset 3000 and limit 20 gives 10. The comparison comes first because the unsigned
        // difference would wrap around when the offset is larger.
        EXPECT_EQ(history->page.size(),
                  std::min<uint64_t>(options.page_limit, expected.total > options.page_offset
                                                             ? expected.total - options.page_offset
                                                             : 0));
    }
}

}  // namespace
}  // namespace tessera::log

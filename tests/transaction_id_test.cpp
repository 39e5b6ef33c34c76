/*
 * Checks that an id read from a pacman log goes on naming the same transaction, or nothing at all.
 * Each test writes a log text into a temporary sysroot, reads ids through the history reader and
 * hands them, or malformed ones, to find_transaction, on the same text or on a grown or rewritten
 * copy. The last test finds a transaction by the log's size before a run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_history.hpp"
#include "log/transactions_by_id.hpp"
#include "support/paths.hpp"
#include "util/sysroot.hpp"

namespace tessera::log {
namespace {

using test::TempDir;
using test::write_text;

// Three runs with one completed transaction each, 742 bytes in all. The tests search it for
// literal stamps and versions, so an edit here has to be followed there.
constexpr const char* LOG =
    "[2024-01-01T10:00:00+0000] [PACMAN] Running 'pacman -S app'\n"
    "[2024-01-01T10:00:01+0000] [ALPM] transaction started\n"
    "[2024-01-01T10:00:01+0000] [ALPM] installed lib (1.0-1)\n"
    "[2024-01-01T10:00:01+0000] [ALPM] installed app (1.0-1)\n"
    "[2024-01-01T10:00:01+0000] [ALPM] transaction completed\n"
    "[2024-01-02T10:00:00+0000] [PACMAN] Running 'pacman -Syu'\n"
    "[2024-01-02T10:00:01+0000] [ALPM] transaction started\n"
    "[2024-01-02T10:00:01+0000] [ALPM] upgraded lib (1.0-1 -> 2.0-1)\n"
    "[2024-01-02T10:00:01+0000] [ALPM] transaction completed\n"
    "[2024-01-03T10:00:00+0000] [PACMAN] Running 'pacman -S tool'\n"
    "[2024-01-03T10:00:01+0000] [ALPM] transaction started\n"
    "[2024-01-03T10:00:01+0000] [ALPM] installed tool (1.0-1)\n"
    "[2024-01-03T10:00:01+0000] [ALPM] transaction completed\n";

struct Log {
    TempDir dir;
    alpm::PacmanConf conf;
    // Built from dir's path, so it has to stay declared after dir: members are initialized in the
    // order they are declared.
    util::Sysroot sysroot{dir.path().string()};

    explicit Log(const std::string& text) {
        conf.log_file = "/pacman.log";
        write_text(dir.path() / "pacman.log", text);
    }
    OpenLog open() const { return open_pacman_log(sysroot, conf).value(); }
    // Every transaction's id, newest first, as history reads them.
    std::vector<std::string> ids(std::optional<std::string> package = std::nullopt) const {
        auto log = open();
        auto history = log::read_log_history(
            log.fd.get(), log.size, {.package = package, .page_offset = 0, .page_limit = 100});
        std::vector<std::string> ids;
        for (const auto& transaction : history.value().page)
            ids.push_back(transaction_id(transaction));
        return ids;
    }
};

TEST(TransactionIds, StayWhileTheLogGrowsAndNameNothingOnceItIsRewritten) {
    Log log(LOG);
    auto ids = log.ids();
    ASSERT_EQ(ids.size(), 3u);
    // The part of an id before the dash is the byte offset of the "transaction started" line, 575
    // for the third transaction.
    EXPECT_EQ(ids.front().substr(0, ids.front().find('-')),
              std::to_string(std::string(LOG).find("[2024-01-03T10:00:01+0000] [ALPM] transaction "
                                                   "started")));
    // A package filter names the same transactions the same way.
    EXPECT_EQ(log.ids("lib"), (std::vector<std::string>{ids[1], ids[2]}));

    // Text added at the end moves no earlier offset. The added transaction has no completed line
    // and is counted all the same.
    Log grown(std::string(LOG) + "[2024-01-04T10:00:00+0000] [PACMAN] Running 'pacman -Sy'\n" +
              "[2024-01-04T10:00:01+0000] [ALPM] transaction started\n" +
              "[2024-01-04T10:00:01+0000] [ALPM] removed tool (1.0-1)\n");
    auto more = grown.ids();
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(more.begin() + 1, more.end()), ids);
    // Found by id, with what later transactions changed again.
    auto tool = find_transaction(grown.open(), ids[0]);
    ASSERT_TRUE(tool) << tool.error().message;
    EXPECT_EQ(tool->changed_later, std::vector<std::string>{"tool"});
    auto first = find_transaction(grown.open(), ids[2]).value();
    // The first transaction installed lib and app, but only lib was upgraded later, so app is not
    // listed.
    EXPECT_EQ(first.changed_later, std::vector<std::string>{"lib"});
    // With no id, the newest.
    EXPECT_EQ(transaction_id(find_transaction(grown.open(), std::nullopt).value()), more[0]);

    struct Case {
        std::string name;
        std::string text;
    };
    // The last case edits this string in place. The elements of a braced list are evaluated in
    // order, so the cases before it still cut from the unedited text.
    std::string log_text = LOG;
    // Losing the first line moves the third transaction from offset 575 to 515. The edited change
    // keeps offset and length, so there only the part of the id after the dash can tell.
    const std::vector<Case> rewritten = {
        {"rotated", ""},
        {"truncated", log_text.substr(0, log_text.find("[2024-01-03"))},
        {"a line removed before", log_text.substr(log_text.find('\n') + 1)},
        {"a change edited",
         log_text.replace(log_text.find("installed tool (1.0-1)"), 22, "installed tool (1.1-1)")},
    };
    for (const auto& c : rewritten) {
        SCOPED_TRACE(c.name);
        Log changed(c.text);
        auto found = find_transaction(changed.open(), ids[0]);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message, "Transaction " + ids[0] + " is not in pacman's log " +
                                             (changed.dir.path() / "pacman.log").string());
    }
}

TEST(TransactionIds, ATextNotOfTheFormIsRefused) {
    Log log(LOG);
    // The form is decimal digits, a dash and sixteen lowercase hex digits. The texts break it by a
    // missing part, a letter or sign in the offset, capitals, or a fifteen-digit end.
    for (const char* text : {"", "12", "12-", "x-0123456789abcdef", "12-0123456789ABCDEF",
                             "12-0123456789abcde", "-1-0123456789abcdef"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_transaction_id(text));
        // An empty text is still an id given, so it is refused and not taken as a request for the
        // newest.
        auto found = find_transaction(log.open(), std::string(text));
        ASSERT_FALSE(found);
        EXPECT_TRUE(found.error().message.starts_with("Invalid transaction id"))
            << found.error().message;
    }
}

// The run of pacman that began when the log had SIZE bytes made the one
// transaction begun after it, and no other.
TEST(TransactionIds, TheTransactionARunMadeIsTheFirstAfterTheSizeBefore) {
    Log log(LOG);
    auto ids = log.ids();
    std::string text = LOG;
    // 514, where the third run's own line begins, and so the log's size before that run. The first
    // transaction started past it is the one at 575.
    auto before_last = static_cast<uint64_t>(text.find("[2024-01-03T10:00:00"));
    EXPECT_EQ(transaction_made_since(log.sysroot, log.conf, before_last), ids[0]);
    EXPECT_EQ(transaction_made_since(log.sysroot, log.conf, text.size()), std::nullopt);
    EXPECT_EQ(transaction_made_since(log.sysroot, log.conf, std::nullopt), std::nullopt);
    EXPECT_EQ(pacman_log_size(log.sysroot, log.conf), text.size());
}

}  // namespace
}  // namespace tessera::log

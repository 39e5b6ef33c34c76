#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "log/pacman_log.hpp"

// pacman's log read as transactions, newest first, one line at a time, so
// that nothing but the wanted page is held however long the log is.
//
// The log is cut into segments at each "Running '…'" line of pacman and
// each "transaction started" line of libalpm (the segment's head), plus the
// lines before the first head. Then:
// - A segment headed by "transaction started" is a transaction, begun at
//   that line; it ends at its first "transaction completed|interrupted|
//   failed" line (its outcome), or is unfinished (pacman was killed, the
//   machine stopped, or it is still running).
// - A "Running" segment right before a transaction's segment holds the
//   command that ran it; its lines (pre-transaction hooks, "synchronizing
//   package lists") belong to that transaction.
// - A segment without a "transaction started" head that holds package
//   changes is a transaction too (pacman before 4.2 logged no start and end:
//   outcome unknown), begun at its first change, with its "Running" command.
// - After a segment's end line, only [ALPM] and [ALPM-SCRIPTLET] lines (the
//   post-transaction hooks) still belong to it; other lines there, a second
//   end line and changes there are skipped.
// - The lines of a "Running" segment that has no transaction (pacman -Sy,
//   -Sc), lines without a time stamp, lines longer than the reader's buffer
//   and a last line without its "\n" are skipped, and counted.
namespace tessera::log {

struct Change {
    ChangeAction action = ChangeAction::Installed;
    std::string name;
    std::optional<std::string> old_version;
    std::optional<std::string> new_version;
};

enum class TransactionOutcome { Completed, Interrupted, Failed, Unfinished, Unknown };

// "completed", "interrupted", "failed", "unfinished", "unknown".
std::string_view outcome_name(TransactionOutcome outcome);

struct Transaction {
    std::string stamp;  // of the line it began at
    StampFormat format = StampFormat::Iso;
    TransactionOutcome outcome = TransactionOutcome::Unknown;
    std::optional<std::string> command;
    std::vector<Change> changes;  // in log order
    // Where the line it began at begins in the log, and a digest of that
    // line and of every change line the transaction holds (whatever package
    // the options keep): together they name it while the log only grows.
    uint64_t offset = 0;
    uint64_t digest = 0;
    // The changes of the packages the options leave out, in log order.
    std::vector<Change> other_changes;
    // The packages it changed that a newer transaction changed again.
    std::vector<std::string> changed_later;
};

// FNV-1a, 64 bits: a digest that stays the same from one build to the next.
inline constexpr uint64_t DIGEST_SEED = 14695981039346656037ULL;
uint64_t digest_of(std::string_view text, uint64_t digest = DIGEST_SEED);

// One line as a reader of the log gives it.
struct FedLine {
    std::string_view text;      // without its "\n"
    bool too_long = false;      // the reader could not hold it
    bool unterminated = false;  // the log's last line, without its "\n"
    uint64_t offset = 0;        // of its first byte in the log
};

class NewestFirstTransactions {
public:
    struct Options {
        // Only transactions that changed this package, and only its changes
        // in `changes` (the others in `other_changes`).
        std::optional<std::string> package;
        // Which transactions, counted newest first from 0 among those kept,
        // are wanted whole: [page_offset, page_offset + page_limit).
        size_t page_offset = 0;
        size_t page_limit = 0;
    };

    explicit NewestFirstTransactions(Options options);

    // The line before the previous one fed.
    void feed(const FedLine& fed);
    // The first line of the log has been fed.
    void finish();

    // Whether the last line fed was a "Running" line: then nothing after it
    // waits for a line before it, and the lines before it can be read by
    // another reader, whose counts add to these.
    bool at_run_start() const { return at_run_start_; }
    // Whether every wanted transaction has been found.
    bool page_complete() const;

    uint64_t total() const { return total_; }
    uint64_t skipped_lines() const { return skipped_; }
    // The wanted transactions found so far, newest first.
    const std::vector<Transaction>& page() const { return page_; }
    std::vector<Transaction> take_page() { return std::move(page_); }

private:
    struct Segment {
        std::vector<Change> changes;  // newest first; only in a wanted transaction
        bool has_change = false;      // any package's, before the end line
        bool matched = false;         // a change the options keep, before the end line
        std::string first_change_stamp;
        StampFormat first_change_format = StampFormat::Iso;
        uint64_t first_change_offset = 0;
        uint64_t digest = DIGEST_SEED;  // of the change lines, newest first
        // The packages changed, while the page is not complete.
        std::vector<std::string> names;
        std::optional<TransactionMark> end;
        uint64_t lines = 0;      // below the head, lines without a time stamp apart
        uint64_t skipped = 0;    // of those, already counted as skipped
        uint64_t after_end = 0;  // lines since the last end line seen that are skipped if an
                                 // earlier end line comes
    };
    struct Pending {
        Transaction transaction;
        bool kept = false;
        std::vector<std::string> names;
    };

    // The index the transaction of the segment being read would have.
    size_t next_index() const;
    bool wanted(size_t index) const;
    void emit(Transaction transaction, bool kept, const std::vector<std::string>& names);
    void emit_pending();
    void close_started(const LogLine& head, const FedLine& fed);
    void close_running(std::string_view command);
    void emit_unmarked(std::optional<std::string_view> command);
    Transaction segment_transaction(TransactionOutcome if_open);

    Options options_;
    LogLineParser parser_;
    Segment segment_;
    std::optional<Pending> pending_;  // a transaction waiting for the segment before it
    uint64_t total_ = 0;
    uint64_t skipped_ = 0;
    bool at_run_start_ = false;
    std::vector<Transaction> page_;
    // The packages that the transactions found so far changed.
    std::unordered_set<std::string> changed_;
};

}  // namespace tessera::log

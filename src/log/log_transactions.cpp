/*
 * Turns a log fed from its last line to its first into transactions, newest first. feed() gathers
 * lines in segment_ until a head line closes it. A segment closed by a start line then waits in
 * pending_, because the command that ran it stands further up the log and is read later. emit()
 * numbers each kept transaction through total_ and stores it only when that number falls on the
 * page. finish() has to follow the oldest line, or the waiting transaction and the last segment
 * are never accounted for.
 */
#include "log/log_transactions.hpp"

#include <algorithm>

namespace tessera::log {

namespace {

TransactionOutcome outcome_of(TransactionMark mark) {
    switch (mark) {
        case TransactionMark::Completed:
            return TransactionOutcome::Completed;
        case TransactionMark::Interrupted:
            return TransactionOutcome::Interrupted;
        case TransactionMark::Failed:
            return TransactionOutcome::Failed;
        // feed() passes a start mark to close_started() and never stores it as a segment's end, so
        // this case only completes the switch.
        case TransactionMark::Started:
            break;
    }
    return TransactionOutcome::Unfinished;
}

bool belongs_after_end(LogCaller caller) {
    return caller == LogCaller::Alpm || caller == LogCaller::AlpmScriptlet;
}

// Parsed fields are views into the fed line; an owned string lets a stored change outlive the
// reader's buffer.
std::optional<std::string> copy(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

// Passing the previous result as `digest` chains lines: digesting "a" and then "b" equals
// digesting "ab", so the order of feeding matters.
uint64_t digest_of(std::string_view text, uint64_t digest) {
    for (char c : text) {
        // Without the cast, a byte above 0x7f could be sign-extended and flip the upper bits too.
        digest ^= static_cast<unsigned char>(c);
        digest *= 1099511628211ULL;
    }
    return digest;
}

std::string_view outcome_name(TransactionOutcome outcome) {
    switch (outcome) {
        case TransactionOutcome::Completed:
            return "completed";
        case TransactionOutcome::Interrupted:
            return "interrupted";
        case TransactionOutcome::Failed:
            return "failed";
        case TransactionOutcome::Unfinished:
            return "unfinished";
        case TransactionOutcome::Unknown:
            return "unknown";
    }
    return "unknown";
}

NewestFirstTransactions::NewestFirstTransactions(Options options) : options_(std::move(options)) {}

// A kept pending transaction is newer but not yet in total_, so it takes the next index first:
// with total_ at 3 and one pending, the segment being read gets 4. The result stays the same while
// one segment is read.
size_t NewestFirstTransactions::next_index() const {
    return static_cast<size_t>(total_) + (pending_ && pending_->kept ? 1 : 0);
}

bool NewestFirstTransactions::wanted(size_t index) const {
    // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids an
    // overflow of offset plus limit. Offset 20 and limit 10 accept 20 to 29.
    return index >= options_.page_offset && index - options_.page_offset < options_.page_limit;
}

void NewestFirstTransactions::emit(Transaction transaction, bool kept,
                                   const std::vector<std::string>& names) {
    // Every transaction is newer than those still to come, kept or not.
    bool whole = kept && wanted(static_cast<size_t>(total_));
    // Runs before this transaction's own names enter changed_, or each would look changed later.
    // `names` can repeat a package, hence the search.
    for (const auto& name : names) {
        if (whole && changed_.contains(name) &&
            std::ranges::find(transaction.changed_later, name) == transaction.changed_later.end())
            transaction.changed_later.push_back(name);
    }
    if (!page_complete()) changed_.insert(names.begin(), names.end());
    if (!kept) return;
    if (whole) page_.push_back(std::move(transaction));
    ++total_;
}

void NewestFirstTransactions::emit_pending() {
    if (!pending_) return;
    emit(std::move(pending_->transaction), pending_->kept, pending_->names);
    pending_.reset();
}

// Moves the changes out of segment_ but leaves its names, match flag and first-change fields,
// which the callers still read before they reset it.
Transaction NewestFirstTransactions::segment_transaction(TransactionOutcome if_open) {
    Transaction transaction;
    transaction.outcome = segment_.end ? outcome_of(*segment_.end) : if_open;
    transaction.changes = std::move(segment_.changes);
    // Reversed before the split below, so that both lists come out in log order.
    std::reverse(transaction.changes.begin(), transaction.changes.end());
    if (options_.package) {
        // Kept apart, newest first, while the segment was read.
        std::erase_if(transaction.changes, [&](const Change& change) {
            if (change.name == *options_.package) return false;
            transaction.other_changes.push_back(change);
            return true;
        });
    }
    transaction.digest = segment_.digest;
    return transaction;
}

bool NewestFirstTransactions::page_complete() const {
    // Counts emitted transactions only: with offset 20 and limit 10 it turns true at total_ 30,
    // not while the thirtieth is still pending for its command.
    return total_ >= options_.page_offset && total_ - options_.page_offset >= options_.page_limit;
}

void NewestFirstTransactions::feed(const FedLine& fed) {
    at_run_start_ = false;
    auto line = fed.too_long || fed.unterminated ? std::nullopt : parser_.parse(fed.text);
    if (!line) {
        // Not added to segment_.lines, so closing the segment cannot count this line a second
        // time.
        ++skipped_;
        return;
    }
    // Most lines are changes; the first letter says which parser may apply.
    char first = line->message.empty() ? '\0' : line->message[0];
    if (first == 'R') {
        if (auto command = parse_running_command(*line)) {
            close_running(*command);
            at_run_start_ = true;
            return;
        }
    }
    auto mark = first == 't' ? parse_transaction_mark(*line) : std::nullopt;
    if (mark == TransactionMark::Started) {
        close_started(*line, fed);
        return;
    }
    ++segment_.lines;
    if (mark) {
        // Whatever came after this end line, a later end line included, is
        // not the transaction's, but its hooks are.
        uint64_t after = segment_.after_end + (segment_.end ? 1 : 0);
        // Read backwards, "failed", a change, then "completed" gives 1 + 1 = 2 skipped lines. The
        // segment remembers them too, so that closing it does not count them again, and what was
        // gathered from them is dropped.
        skipped_ += after;
        segment_.skipped += after;
        segment_.after_end = 0;
        segment_.changes.clear();
        segment_.names.clear();
        segment_.digest = DIGEST_SEED;
        segment_.has_change = false;
        segment_.matched = false;
        segment_.end = mark;
        return;
    }
    if (auto change = first == 't' ? std::nullopt : parse_change(*line)) {
        ++segment_.after_end;
        segment_.has_change = true;
        bool whole = wanted(next_index());
        // Recorded for every package and also for transactions off the page, since an older one on
        // the page may have changed the same package.
        if (!page_complete()) segment_.names.emplace_back(change->name);
        if (whole) {
            // Each older change overwrites these fields, so the earliest change of the segment is
            // what remains.
            segment_.first_change_stamp.assign(line->stamp);
            segment_.first_change_format = line->format;
            segment_.first_change_offset = fed.offset;
            segment_.digest = digest_of(fed.text, segment_.digest);
            // Every package's change is kept, so that the transaction can be
            // undone; the ones the options leave out are set apart at its end.
            segment_.changes.push_back(Change{change->action, std::string(change->name),
                                              copy(change->old_version),
                                              copy(change->new_version)});
        }
        // Tested only after the change is recorded; a change of another package does not make the
        // transaction count as kept.
        if (options_.package && change->name != *options_.package) return;
        segment_.matched = true;
        return;
    }
    if (!belongs_after_end(line->caller)) ++segment_.after_end;
}

void NewestFirstTransactions::close_started(const LogLine& head, const FedLine& fed) {
    // Without a package option, even a transaction that holds no changes is kept and takes an
    // index.
    bool kept = !options_.package || segment_.matched;
    Transaction transaction = segment_transaction(TransactionOutcome::Unfinished);
    transaction.stamp.assign(head.stamp);
    transaction.format = head.format;
    transaction.offset = fed.offset;
    transaction.digest = digest_of(fed.text, transaction.digest);
    // The newer transaction's segment follows this one: no command for it.
    emit_pending();
    pending_ = Pending{std::move(transaction), kept, std::move(segment_.names)};
    segment_ = Segment{};
}

void NewestFirstTransactions::emit_unmarked(std::optional<std::string_view> command) {
    // A transaction that logged no start: pacman before 4.2.
    bool kept = !options_.package || segment_.matched;
    // Unknown applies only when no end line was seen; an end mark without a start still gives its
    // own outcome.
    Transaction transaction = segment_transaction(TransactionOutcome::Unknown);
    transaction.stamp = std::move(segment_.first_change_stamp);
    transaction.format = segment_.first_change_format;
    transaction.offset = segment_.first_change_offset;
    transaction.command = copy(command);
    // The newer transaction goes out first, without this command, which belongs to the changes of
    // this segment.
    emit_pending();
    emit(std::move(transaction), kept, segment_.names);
}

void NewestFirstTransactions::close_running(std::string_view command) {
    if (segment_.has_change) {
        emit_unmarked(command);
    } else if (pending_) {
        // No changes in between, so the command is the pending transaction's, and the segment's
        // lines count as part of it rather than as skipped.
        pending_->transaction.command = std::string(command);
        emit_pending();
    } else {
        // A run without a transaction: its lines and this one.
        skipped_ += segment_.lines - segment_.skipped + 1;
    }
    segment_ = Segment{};
}

void NewestFirstTransactions::finish() {
    if (segment_.has_change) {
        emit_unmarked(std::nullopt);
    } else {
        emit_pending();
        // No "Running" line closes this segment, so nothing is added for one. If the last line fed
        // was such a line, the segment is empty and this adds 0.
        skipped_ += segment_.lines - segment_.skipped;
    }
    segment_ = Segment{};
}

}  // namespace tessera::log

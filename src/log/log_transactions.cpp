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
        case TransactionMark::Started:
            break;
    }
    return TransactionOutcome::Unfinished;
}

bool belongs_after_end(LogCaller caller) {
    return caller == LogCaller::Alpm || caller == LogCaller::AlpmScriptlet;
}

std::optional<std::string> copy(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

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

size_t NewestFirstTransactions::next_index() const {
    return static_cast<size_t>(total_) + (pending_ && pending_->kept ? 1 : 0);
}

bool NewestFirstTransactions::wanted(size_t index) const {
    return index >= options_.page_offset && index - options_.page_offset < options_.page_limit;
}

void NewestFirstTransactions::emit(Transaction transaction, bool kept) {
    if (!kept) return;
    if (wanted(static_cast<size_t>(total_))) page_.push_back(std::move(transaction));
    ++total_;
}

void NewestFirstTransactions::emit_pending() {
    if (!pending_) return;
    emit(std::move(pending_->transaction), pending_->kept);
    pending_.reset();
}

Transaction NewestFirstTransactions::segment_transaction(TransactionOutcome if_open) {
    Transaction transaction;
    transaction.outcome = segment_.end ? outcome_of(*segment_.end) : if_open;
    transaction.changes = std::move(segment_.changes);
    std::reverse(transaction.changes.begin(), transaction.changes.end());
    return transaction;
}

bool NewestFirstTransactions::page_complete() const {
    return total_ >= options_.page_offset && total_ - options_.page_offset >= options_.page_limit;
}

void NewestFirstTransactions::feed(const FedLine& fed) {
    at_run_start_ = false;
    auto line = fed.too_long || fed.unterminated ? std::nullopt : parser_.parse(fed.text);
    if (!line) {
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
        close_started(*line);
        return;
    }
    ++segment_.lines;
    if (mark) {
        // Whatever came after this end line, a later end line included, is
        // not the transaction's, but its hooks are.
        uint64_t after = segment_.after_end + (segment_.end ? 1 : 0);
        skipped_ += after;
        segment_.skipped += after;
        segment_.after_end = 0;
        segment_.changes.clear();
        segment_.has_change = false;
        segment_.matched = false;
        segment_.end = mark;
        return;
    }
    if (auto change = first == 't' ? std::nullopt : parse_change(*line)) {
        ++segment_.after_end;
        segment_.has_change = true;
        bool whole = wanted(next_index());
        if (whole) {
            segment_.first_change_stamp.assign(line->stamp);
            segment_.first_change_format = line->format;
        }
        if (options_.package && change->name != *options_.package) return;
        segment_.matched = true;
        if (whole) {
            segment_.changes.push_back(Change{change->action, std::string(change->name),
                                              copy(change->old_version),
                                              copy(change->new_version)});
        }
        return;
    }
    if (!belongs_after_end(line->caller)) ++segment_.after_end;
}

void NewestFirstTransactions::close_started(const LogLine& head) {
    bool kept = !options_.package || segment_.matched;
    Transaction transaction = segment_transaction(TransactionOutcome::Unfinished);
    transaction.stamp.assign(head.stamp);
    transaction.format = head.format;
    // The newer transaction's segment follows this one: no command for it.
    emit_pending();
    pending_ = Pending{std::move(transaction), kept};
    segment_ = Segment{};
}

void NewestFirstTransactions::emit_unmarked(std::optional<std::string_view> command) {
    // A transaction that logged no start: pacman before 4.2.
    bool kept = !options_.package || segment_.matched;
    Transaction transaction = segment_transaction(TransactionOutcome::Unknown);
    transaction.stamp = std::move(segment_.first_change_stamp);
    transaction.format = segment_.first_change_format;
    transaction.command = copy(command);
    emit_pending();
    emit(std::move(transaction), kept);
}

void NewestFirstTransactions::close_running(std::string_view command) {
    if (segment_.has_change) {
        emit_unmarked(command);
    } else if (pending_) {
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
        skipped_ += segment_.lines - segment_.skipped;
    }
    segment_ = Segment{};
}

}  // namespace tessera::log

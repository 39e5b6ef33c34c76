/*
 * Answers a history query with one page of pacman's log as response records. The log is opened
 * once, and the descriptor and stat from that opening drive a checkpointed read that yields both
 * the page and the counts. Each transaction is then turned into a record, while the transactions
 * themselves travel beside the records in the same order. The response-only entry point takes the
 * same path and drops them.
 */
#include "log/history.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "log/log_checkpoint.hpp"
#include "log/log_history.hpp"
#include "log/transactions_by_id.hpp"
#include "util/in_root.hpp"
#include "util/time.hpp"

namespace tessera::log {

namespace {

models::HistoryTransaction to_record(const Transaction& transaction) {
    models::HistoryTransaction record;
    record.id = transaction_id(transaction);
    // A stamp that yields no time leaves `started` at its default; the transaction is still
    // listed.
    if (auto seconds = stamp_time(transaction.stamp, transaction.format))
        record.started = util::iso_utc(*seconds);
    record.completed = transaction.outcome == TransactionOutcome::Completed;
    record.outcome = outcome_name(transaction.outcome);
    record.command = transaction.command;
    record.changes.reserve(transaction.changes.size());
    for (const auto& change : transaction.changes) {
        record.changes.push_back({std::string(action_name(change.action)), change.name,
                                  change.old_version, change.new_version});
    }
    return record;
}

}  // namespace

util::Result<HistoryPage> read_history_page(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf,
                                            const HistoryQuery& params, bool use_cache) {
    auto open = open_pacman_log(sysroot, conf);
    // Only ENOENT means an empty history. Another failure to open, such as EACCES, goes on to the
    // error return below, so that an unreadable log is not shown as an empty one.
    if (!open && open.error().code == ENOENT) {
        // A fresh install: pacman has not written its log yet.
        std::string path = util::shown_in_root(sysroot, conf.log_file.value_or(""));
        HistoryPage none;
        none.response.log_file = path;
        none.response.warnings.push_back(
            fmt::format("pacman's log {} does not exist: no transaction is recorded", path));
        return none;
    }
    if (!open) return std::unexpected(std::move(open.error()));
    // Kept until the function returns, because the read uses its descriptor and stat.
    OpenLog opened = std::move(*open);
    // Only what the file held when it was opened: pacman may be appending.
    auto history = read_log_history_with_checkpoint(
        sysroot, use_cache, opened.fd.get(), opened.st,
        {.package = params.package, .page_offset = params.offset, .page_limit = params.limit});
    if (!history) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to read pacman's log {}", opened.path),
                             std::move(history.error())));
    }
    HistoryPage page;
    page.response.log_file = opened.path;
    // Counted over the whole log, not the page: with 320 matches and a limit of 50 this is 320.
    page.response.total = history->total;
    page.response.skipped_lines = history->skipped_lines;
    // The records must be made before the transactions are moved out below.
    for (const auto& transaction : history->page)
        page.response.transactions.push_back(to_record(transaction));
    page.transactions = std::move(history->page);
    return page;
}

util::Result<models::HistoryResponse> read_history(const util::Sysroot& sysroot,
                                                   const alpm::PacmanConf& conf,
                                                   const HistoryQuery& params, bool use_cache) {
    TRY_ASSIGN(HistoryPage page, read_history_page(sysroot, conf, params, use_cache));
    return std::move(page.response);
}

}  // namespace tessera::log

#include "handlers/maintenance/history.hpp"

#include <fmt/format.h>

#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"
#include "log/log_history.hpp"
#include "log/transactions_by_id.hpp"
#include "models/history.hpp"
#include "system/cached_archives.hpp"
#include "transaction/undo_plan.hpp"
#include "util/time.hpp"

namespace tessera::handlers::maintenance {

namespace {

models::HistoryTransaction to_record(log::Transaction transaction,
                                     const std::vector<system::CachedArchive>& archives,
                                     const alpm::PacmanConf& conf) {
    models::HistoryTransaction record;
    record.id = log::transaction_id(transaction);
    record.undo_obstacles = transaction::plan_undo(transaction, archives, conf, {}).obstacles;
    record.undoable = record.undo_obstacles.empty();
    if (auto seconds = log::stamp_time(transaction.stamp, transaction.format))
        record.started = util::iso_utc(*seconds);
    record.completed = transaction.outcome == log::TransactionOutcome::Completed;
    record.outcome = log::outcome_name(transaction.outcome);
    record.command = std::move(transaction.command);
    record.changes.reserve(transaction.changes.size());
    for (auto& change : transaction.changes) {
        record.changes.push_back({std::string(log::action_name(change.action)),
                                  std::move(change.name), std::move(change.old_version),
                                  std::move(change.new_version)});
    }
    return record;
}

}  // namespace

util::Status history(const Context& context, const HistoryParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(log::OpenLog opened, log::open_pacman_log(context.sysroot, conf));
    // Only what the file held when it was opened: pacman may be appending.
    auto history = log::read_log_history(
        opened.fd.get(), opened.size,
        {.package = params.package, .page_offset = params.offset, .page_limit = params.limit});
    if (!history) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to read pacman's log {}", opened.path),
                             std::move(history.error())));
    }

    // Whether each can be undone: one look at the cache for all of them.
    system::NameSet names;
    for (const auto& transaction : history->page)
        names.merge(transaction::archive_names(transaction));
    auto archives = names.empty() ? std::vector<system::CachedArchive>{}
                                  : system::find_cached_archives(context.sysroot, conf, names);

    models::HistoryResponse response;
    response.log_file = opened.path;
    response.total = history->total;
    response.skipped_lines = history->skipped_lines;
    for (auto& transaction : history->page)
        response.transactions.push_back(to_record(std::move(transaction), archives, conf));
    return respond(response);
}

}  // namespace tessera::handlers::maintenance

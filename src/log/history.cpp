#include "log/history.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "log/log_checkpoint.hpp"
#include "log/log_history.hpp"
#include "util/in_root.hpp"
#include "util/time.hpp"

namespace tessera::log {

namespace {

models::HistoryTransaction to_record(Transaction transaction) {
    models::HistoryTransaction record;
    if (auto seconds = stamp_time(transaction.stamp, transaction.format))
        record.started = util::iso_utc(*seconds);
    record.completed = transaction.outcome == TransactionOutcome::Completed;
    record.outcome = outcome_name(transaction.outcome);
    record.command = std::move(transaction.command);
    record.changes.reserve(transaction.changes.size());
    for (auto& change : transaction.changes) {
        record.changes.push_back({std::string(action_name(change.action)), std::move(change.name),
                                  std::move(change.old_version), std::move(change.new_version)});
    }
    return record;
}

}  // namespace

util::Result<models::HistoryResponse> read_history(const util::Sysroot& sysroot,
                                                   const alpm::PacmanConf& conf,
                                                   const HistoryQuery& params, bool use_cache) {
    const std::string log = conf.log_file.value_or("");
    std::string path = util::shown_in_root(sysroot, log);
    std::string failure = fmt::format("Failed to read pacman's log {}", path);
    // Not blocking on a FIFO put in its place; only a regular file is read.
    auto fd = util::open_in_root(sysroot, log, O_RDONLY | O_NONBLOCK);
    if (!fd && fd.error().code == ENOENT) {
        // A fresh install: pacman has not written its log yet.
        models::HistoryResponse none;
        none.log_file = path;
        none.warnings.push_back(
            fmt::format("pacman's log {} does not exist: no transaction is recorded", path));
        return none;
    }
    if (!fd) return std::unexpected(util::make_error(failure, std::move(fd.error())));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(util::system_error(failure, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(util::make_error(failure, "it is not a regular file"));

    // Only what the file held when it was opened: pacman may be appending.
    auto history = read_log_history_with_checkpoint(
        sysroot, use_cache, fd->get(), st,
        {.package = params.package, .page_offset = params.offset, .page_limit = params.limit});
    if (!history) return std::unexpected(util::make_error(failure, std::move(history.error())));

    models::HistoryResponse response;
    response.log_file = path;
    response.total = history->total;
    response.skipped_lines = history->skipped_lines;
    for (auto& transaction : history->page)
        response.transactions.push_back(to_record(std::move(transaction)));
    return response;
}

}  // namespace tessera::log

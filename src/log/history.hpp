#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "log/log_transactions.hpp"
#include "models/history.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::log {

struct HistoryQuery {
    size_t offset = 0;
    size_t limit = 50;
    std::optional<std::string> package;  // only transactions that changed it, only its changes
};

// The transactions of pacman's log (LogFile of `conf`, under the sysroot),
// newest first, paged, read from the end through a fixed buffer
// (log/log_transactions.hpp has the rules). Only a regular file is read,
// and only what it held when it was opened. With `use_cache`, the counts of
// the older part come from the checkpoint of an earlier call where the log
// only grew since (log/log_checkpoint.hpp).
util::Result<models::HistoryResponse> read_history(const util::Sysroot& sysroot,
                                                   const alpm::PacmanConf& conf,
                                                   const HistoryQuery& params, bool use_cache);

// The same, with the transactions the records were made of, in their order:
// for what the log alone cannot say (whether each can be undone).
struct HistoryPage {
    models::HistoryResponse response;
    std::vector<Transaction> transactions;
};
util::Result<HistoryPage> read_history_page(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf,
                                            const HistoryQuery& params, bool use_cache);

}  // namespace tessera::log

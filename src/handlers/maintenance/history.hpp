#pragma once

#include "handlers/context.hpp"
#include "log/history.hpp"
#include "util/error.hpp"

namespace tessera::handlers::maintenance {

using HistoryParams = log::HistoryQuery;

// Prints one HistoryResponse line: the transactions of pacman's log
// (LogFile of pacman.conf, under the sysroot), newest first, paged, read
// from the end through a fixed buffer (log/log_transactions.hpp has the
// rules).
util::Status history(const Context& context, const HistoryParams& params);

}  // namespace tessera::handlers::maintenance

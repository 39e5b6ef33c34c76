#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::maintenance {

struct HistoryParams {
    size_t offset = 0;
    size_t limit = 50;
    std::optional<std::string> package;  // only transactions that changed it, only its changes
};

// Prints one HistoryResponse line: the transactions of pacman's log
// (LogFile of pacman.conf, under the sysroot), newest first, paged, read
// from the end through a fixed buffer (log/log_transactions.hpp has the
// rules).
util::Status history(const Context& context, const HistoryParams& params);

}  // namespace tessera::handlers::maintenance

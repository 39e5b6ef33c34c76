#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "log/log_transactions.hpp"
#include "util/error.hpp"

namespace tessera::log {

// The longest line of the log read whole; a longer one is skipped. pacman's
// longest lines are "Running" lines naming every package on the command
// line: tens of kilobytes.
inline constexpr size_t LOG_LINE_LIMIT = size_t{256} << 10;

struct LogHistory {
    uint64_t total = 0;
    uint64_t skipped_lines = 0;
    std::vector<Transaction> page;  // newest first
};

// The first `size` bytes of pacman's log, open at `fd`, as
// NewestFirstTransactions reads them. One reader goes from the end until the
// page is complete; the older part, cut at "Running" lines (where nothing
// crosses from one side to the other), is counted by several readers at
// once. Memory stays that of a few buffers and the page.
util::Result<LogHistory> read_log_history(int fd, uint64_t size,
                                          const NewestFirstTransactions::Options& options);

}  // namespace tessera::log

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

// The counts of the log's first `offset` bytes, which end where a "Running"
// line begins (nothing crosses from one side to the other there).
struct CountedPrefix {
    uint64_t offset = 0;
    uint64_t total = 0;
    uint64_t skipped_lines = 0;
};

// The first `size` bytes of pacman's log, open at `fd`, as
// NewestFirstTransactions reads them. One reader goes from the end until the
// page is complete; the older part, cut at "Running" lines (where nothing
// crosses from one side to the other), is counted by several readers at
// once. Memory stays that of a few buffers and the page.
//
// With `known`, the counts of a prefix the caller has checked to be the
// same as when it was counted, only what lies after it is counted. When the
// older part was counted, `reached` (if given) receives the counts of the
// prefix up to where the page's reader stopped, for the next call.
util::Result<LogHistory> read_log_history(int fd, uint64_t size,
                                          const NewestFirstTransactions::Options& options,
                                          const std::optional<CountedPrefix>& known = {},
                                          std::optional<CountedPrefix>* reached = nullptr);

// Whether a "Running" line begins at `offset` of the log (the place a
// CountedPrefix must end).
bool running_line_at(int fd, uint64_t offset);

}  // namespace tessera::log

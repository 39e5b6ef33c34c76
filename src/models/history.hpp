#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

struct HistoryChange {
    // "installed", "upgraded", "downgraded", "reinstalled", "removed"
    std::string action;
    std::string name;
    std::optional<std::string> old_version;  // null for installed
    std::optional<std::string> new_version;  // null for removed
};
TESSERA_JSON_RECORD(HistoryChange, action, name, old_version, new_version)

struct HistoryTransaction {
    std::optional<std::string> started;  // ISO 8601 UTC
    bool completed = false;              // outcome is "completed"
    // "completed", "interrupted", "failed" (libalpm's end lines), "unfinished"
    // (no end line: killed, or still running), "unknown" (pacman before 4.2
    // logged no start and end)
    std::string outcome;
    std::optional<std::string> command;  // pacman's "Running '…'" line
    std::vector<HistoryChange> changes;  // in log order
};
TESSERA_JSON_RECORD(HistoryTransaction, started, completed, outcome, command, changes)

struct HistoryResponse {
    std::string log_file;                          // the path read
    std::vector<HistoryTransaction> transactions;  // newest first
    uint64_t total = 0;                            // before paging
    uint64_t skipped_lines = 0;
    std::vector<std::string> warnings;  // a log that does not exist (yet)
};
TESSERA_JSON_RECORD(HistoryResponse, log_file, transactions, total, skipped_lines, warnings)

}  // namespace tessera::models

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

// Why a transaction cannot be undone.
struct UndoObstacle {
    // "unfinished" (no end line: pacman may still be running), "changed_later"
    // (a later transaction changed `package` again: undo that one first),
    // "missing_archive" (no archive of `package` at `version` in any
    // CacheDir), "nothing_to_undo" (it changed no package, or only
    // reinstalled)
    std::string kind;
    std::optional<std::string> package;
    std::optional<std::string> version;
    std::string reason;
};
TESSERA_JSON_RECORD(UndoObstacle, kind, package, version, reason)

struct HistoryTransaction {
    std::optional<std::string> started;  // ISO 8601 UTC
    bool completed = false;              // outcome is "completed"
    // "completed", "interrupted", "failed" (libalpm's end lines), "unfinished"
    // (no end line: killed, or still running), "unknown" (pacman before 4.2
    // logged no start and end)
    std::string outcome;
    std::optional<std::string> command;  // pacman's "Running '…'" line
    std::vector<HistoryChange> changes;  // in log order
    // Names the transaction for undo: "OFFSET-DIGEST", where it begins in
    // the log and a digest of its lines.
    std::string id;
    bool undoable = false;
    std::vector<UndoObstacle> undo_obstacles;  // why not, when not
};
TESSERA_JSON_RECORD(HistoryTransaction, started, completed, outcome, command, changes, id, undoable,
                    undo_obstacles)

struct HistoryResponse {
    std::string log_file;                          // the path read
    std::vector<HistoryTransaction> transactions;  // newest first
    uint64_t total = 0;                            // before paging
    uint64_t skipped_lines = 0;
    std::vector<std::string> warnings;  // a log that does not exist (yet)
};
TESSERA_JSON_RECORD(HistoryResponse, log_file, transactions, total, skipped_lines, warnings)

}  // namespace tessera::models

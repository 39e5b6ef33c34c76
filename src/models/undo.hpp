#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/action.hpp"
#include "models/history.hpp"
#include "models/json.hpp"
#include "models/status.hpp"

namespace tessera::models {

// A package the undone transaction installed that the undo leaves, and why
// ("app needs it (newlib)", "base is designated as a HoldPkg").
struct KeptPackage {
    std::string name;
    std::string reason;
};
TESSERA_JSON_RECORD(KeptPackage, name, reason)

// One run of pacman that an undo made, or would have made.
struct UndoStep {
    std::string step;  // "install" (pacman -U), "mark_dependencies" (-D --asdeps), "remove" (-R)
    std::vector<std::string> targets;  // the archives or the names
    // "done", "failed" (pacman ran and failed), "not_run" (an earlier step
    // failed: `reason` says which)
    std::string status;
    std::optional<int64_t> pacman_exit_status;
    std::optional<std::string> pacman_output;  // the tail of pacman's output when it failed
    std::optional<std::string> reason;
};
TESSERA_JSON_RECORD(UndoStep, step, targets, status, pacman_exit_status, pacman_output, reason)

struct UndoResponse {
    std::string id;  // of the transaction undone
    bool dry_run = false;
    // A dry run: "possible", "refused" or "nothing_to_do". An undo: "done",
    // "failed" (a step failed; the earlier ones stay done) or "nothing_to_do".
    ActionStatus status = ActionStatus::Possible;
    // The first step as `pacman -Up` computes it: the previous versions back,
    // the removed packages back.
    std::vector<PlannedInstall> install;
    // The restored packages that were dependencies, marked so afterwards.
    std::vector<std::string> mark_as_dependencies;
    // The packages the transaction installed, as `pacman -Rp` removes them
    // once the first step is done.
    std::vector<PlannedRemoval> remove;
    std::vector<KeptPackage> kept;
    // Restored packages whose install reason is not known (removed by pacman
    // itself): pacman's default, explicit, applies.
    std::vector<std::string> reason_unknown;
    std::vector<UndoObstacle> obstacles;  // why the undo is refused
    std::vector<Refusal> refusals;        // why pacman would refuse the first step
    std::vector<QuestionAnswer> answers;
    std::vector<std::string> warnings;
    std::vector<UndoStep> steps;  // empty in a dry run
    std::vector<PackageChange> changes;
    std::vector<std::string> transaction_ids;  // of the transactions pacman made
    std::optional<std::string> error;
    // A dry run: why the undo itself would be refused now (pacman's lock
    // file exists), as the other actions' records say; null otherwise.
    std::optional<std::string> refused_now;
};
TESSERA_JSON_RECORD(UndoResponse, id, dry_run, status, install, mark_as_dependencies, remove, kept,
                    reason_unknown, obstacles, refusals, answers, warnings, steps, changes,
                    transaction_ids, error, refused_now)

// A package whose install reason set-reason changes.
struct ReasonChange {
    std::string name;
    std::string old_reason;  // "explicit" or "dependency"
    std::string new_reason;
};
TESSERA_JSON_RECORD(ReasonChange, name, old_reason, new_reason)

struct SetReasonResponse {
    std::string reason;  // "explicit" or "dependency"
    bool dry_run = false;
    // A dry run: "possible" or "nothing_to_do"; otherwise "done", "failed"
    // or "nothing_to_do" (every package had the reason already).
    ActionStatus status = ActionStatus::Possible;
    std::vector<ReasonChange> packages;  // those whose reason changes
    std::vector<std::string> unchanged;  // those that have it already
    std::optional<int64_t> pacman_exit_status;
    std::optional<std::string> pacman_output;
    std::optional<std::string> error;
    // A dry run: why set-reason itself would be refused now; null otherwise.
    std::optional<std::string> refused_now;
};
TESSERA_JSON_RECORD(SetReasonResponse, reason, dry_run, status, packages, unchanged,
                    pacman_exit_status, pacman_output, error, refused_now)

}  // namespace tessera::models

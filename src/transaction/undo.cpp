/*
 * Reverses one transaction from pacman's log, or in a dry run reports what reversing it would do.
 * run_undo turns the logged transaction into a plan, has libalpm compute the installs and then the
 * removals that would follow them, and stops early when an obstacle or a refusal stands in the
 * way. A real run holds the lock from before the log is read until it returns, and hands the
 * checked plan to carry_out_undo, which calls pacman step by step. Both functions fill the same
 * response as they go, so later stages rely on what earlier ones stored there.
 */
#include "transaction/undo.hpp"

#include <fmt/format.h>

#include "alpm/pacman_conf.hpp"
#include "log/transactions_by_id.hpp"
#include "system/cached_archives.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "transaction/package_action.hpp"
#include "transaction/pacman_run.hpp"
#include "transaction/removed_reasons.hpp"
#include "transaction/transaction_preview.hpp"
#include "transaction/undo_plan.hpp"

namespace tessera::transaction {

namespace {

// Obstacles from the plan come before libalpm's refusals. The general error text is used when
// neither list gave a cause, so it never stands beside the specific reasons.
util::Error undo_refused(const models::UndoResponse& response) {
    util::Error error = util::make_error("Failed to undo: the transaction cannot be undone");
    for (const auto& obstacle : response.obstacles) error.causes.push_back(obstacle.reason);
    for (const auto& refusal : response.refusals) error.causes.push_back(refusal.reason);
    if (error.causes.empty() && response.error) error.causes.push_back(*response.error);
    return error;
}

// Runs the undo's steps in order; a step that fails leaves the later ones
// not run, and the record says so.
util::Status carry_out_undo(const util::Sysroot& sysroot, const std::string& pacman,
                            const alpm::PacmanConf& conf, const std::vector<std::string>& files,
                            const RemovedReasons& removed, std::optional<int> progress_fd,
                            std::chrono::seconds time_limit, models::UndoResponse& response) {
    struct Step {
        std::string name;
        std::vector<std::string> options;
        std::vector<std::string> targets;
        ProgressTotals totals;
    };
    // The names come from the removals libalpm agreed to, not from the plan, so a package that was
    // kept back is not passed to pacman -R.
    std::vector<std::string> removals;
    removals.reserve(response.remove.size());
    for (const auto& removal : response.remove) removals.push_back(removal.name);
    // The order matters: a package the first step puts back can be marked as a dependency only
    // once it is installed, and the removals were computed as if the archives were already in
    // place.
    const std::vector<Step> steps = {
        {"install",
         {"-U", "--noconfirm", "--noprogressbar"},
         files,
         totals_of(response.install, {})},
        {"mark_dependencies", {"-D", "--asdeps"}, response.mark_as_dependencies, {}},
        {"remove",
         {"-R", "--noconfirm", "--noprogressbar"},
         removals,
         totals_of({}, response.remove)},
    };
    auto before = installed_versions(sysroot, conf);
    std::optional<std::string> failed;
    for (const auto& step : steps) {
        // A step without targets leaves no record. An undo that has just removals thus reports one
        // step, "remove".
        if (step.targets.empty()) continue;
        models::UndoStep record{step.name,    step.targets, "not_run",
                                std::nullopt, std::nullopt, std::nullopt};
        if (failed) {
            // If "install" fails with error E, the later records read "not run: E". No later step
            // runs, so the first error is never overwritten.
            record.reason = fmt::format("not run: {}", *failed);
            response.steps.push_back(std::move(record));
            continue;
        }
        // Removing a package deletes its local database entry, and the install reason with it, so
        // the reasons are saved first. If saving fails, pacman -R is not started.
        if (step.name == "remove") TRY(record_removed_reasons(sysroot, removed));
        TRY_ASSIGN(PacmanRun ran, run_transaction(sysroot, conf,
                                                  PacmanCall{.program = pacman,
                                                             .options = step.options,
                                                             .targets = step.targets,
                                                             .progress_fd = progress_fd,
                                                             .totals = step.totals,
                                                             .known_warnings = response.warnings,
                                                             .time_limit = time_limit},
                                                  {}));
        // Added after each run, so the next step's known_warnings holds the preview's warnings and
        // those of the steps before it.
        response.warnings.insert(response.warnings.end(), ran.outcome.warnings.begin(),
                                 ran.outcome.warnings.end());
        record.pacman_exit_status = ran.outcome.exit_code;
        if (ran.transaction_id) response.transaction_ids.push_back(*ran.transaction_id);
        if (!ran.error) {
            record.status = "done";
        } else {
            record.status = "failed";
            record.pacman_output = std::move(ran.outcome.output_tail);
            failed = std::move(ran.error);
            record.reason = failed;
        }
        response.steps.push_back(std::move(record));
    }
    // Compares what is really installed before and after, even when a step failed, because earlier
    // steps may already have changed packages.
    for (auto& change : version_changes(before, installed_versions(sysroot, conf))) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    // A failed pacman step is reported in the response, not as an error return, so the caller
    // still gets the steps and changes.
    response.status = failed ? models::ActionStatus::Failed : models::ActionStatus::Done;
    response.error = failed;
    return {};
}

}  // namespace

util::Result<UndoOutcome> run_undo(const util::Sysroot& sysroot, const std::string& pacman,
                                   const UndoRequest& request) {
    if (request.id) TRY(log::check_transaction_id(*request.id));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // Held from before the log is read, so that no other change comes
    // between the checks and pacman.
    util::Fd run_lock;
    if (!request.dry_run) {
        TRY_ASSIGN(run_lock, lock_for_action(sysroot, conf, "undo"));
    }
    TRY_ASSIGN(log::OpenLog opened, log::open_pacman_log(sysroot, conf));
    TRY_ASSIGN(log::Transaction target, log::find_transaction(opened, request.id));
    // An action goes by the directory as it is, never by a saved listing.
    auto archives = system::find_cached_archives(sysroot, conf, archive_names(target), false);
    auto plan = plan_undo(target, archives, conf, load_removed_reasons(sysroot));

    UndoOutcome outcome;
    models::UndoResponse& response = outcome.response;
    response.id = log::transaction_id(target);
    response.dry_run = request.dry_run;
    if (request.dry_run) response.refused_now = pacman_lock_held(sysroot, conf);
    response.mark_as_dependencies = plan.as_dependencies;
    response.reason_unknown = plan.reason_unknown;
    response.obstacles = std::move(plan.obstacles);
    // Having nothing to undo is a normal result in both modes, but only when it is the sole
    // obstacle; together with another one it counts as a refusal.
    if (response.obstacles.size() == 1 && response.obstacles.front().kind == "nothing_to_undo") {
        response.status = models::ActionStatus::NothingToDo;
        return outcome;
    }
    if (!response.obstacles.empty()) {
        response.status = models::ActionStatus::Refused;
        // A dry run returns the refusal as a result with its details; a real run returns it as an
        // error.
        if (request.dry_run) return outcome;
        return std::unexpected(undo_refused(response));
    }

    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot, conf));
    if (!plan.files.empty()) {
        PreviewRequest first_step;
        first_step.kind = ActionKind::Undo;
        first_step.files = plan.files;
        first_step.sysroot = sysroot;
        TRY_ASSIGN(models::ActionResponse first, preview_transaction(handle, first_step));
        response.install = std::move(first.install);
        response.refusals = std::move(first.refusals);
        response.answers = std::move(first.answers);
        response.warnings = std::move(first.warnings);
        // NothingToDo does not stop here, since packages may still have to be marked or removed.
        if (first.status == models::ActionStatus::Refused) {
            response.status = models::ActionStatus::Refused;
            response.error = std::move(first.error);
            if (request.dry_run) return outcome;
            return std::unexpected(undo_refused(response));
        }
    }
    // The archives are passed along so that dependencies are judged as they will be after the
    // install. If installed a needs b but the archived a does not, b can go.
    TRY_ASSIGN(auto removable, removable_after(handle, plan.files, plan.removals, conf.hold_pkgs));
    response.remove = std::move(removable.remove);
    for (auto& kept : removable.kept)
        response.kept.push_back({std::move(kept.name), std::move(kept.reason)});
    // Kept packages do not count as work: a plan whose single removal is kept back ends as
    // NothingToDo.
    bool nothing = response.install.empty() && response.remove.empty() &&
                   response.mark_as_dependencies.empty();
    response.status = nothing ? models::ActionStatus::NothingToDo : models::ActionStatus::Possible;
    if (request.dry_run) {
        outcome.handle = std::move(handle);
        return outcome;
    }
    if (nothing) return outcome;

    // The reasons are read through the handle, so this must come before the handle is replaced by
    // an empty one, which lets go of the databases before pacman works on them.
    auto removed = reasons_of(handle, response.remove);
    handle = alpm::Handle();
    TRY_ASSIGN(auto time_limit, pacman_time_limit(request.pacman_timeout));
    TRY(carry_out_undo(sysroot, pacman, conf, plan.pacman_files, removed, request.progress_fd,
                       time_limit, response));
    return outcome;
}

}  // namespace tessera::transaction

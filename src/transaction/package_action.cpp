/*
 * Carries out an install, removal, upgrade or downgrade as one pacman transaction, or only
 * previews it. run_action has libalpm compute the transaction first; a dry run ends there, and a
 * real one goes on to carry_out, which runs pacman and writes what happened into the response the
 * preview began. run_downgrade turns its targets into cached archives and then takes the same
 * path. A real action holds the run lock from before its preview until it returns, so nobody else
 * who takes that lock can change the system between the computation and pacman.
 */
#include "transaction/package_action.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "config/update_lock.hpp"
#include "system/cached_archives.hpp"
#include "transaction/invocation.hpp"
#include "transaction/pacman_run.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/progress.hpp"
#include "transaction/removed_reasons.hpp"
#include "transaction/state_dir.hpp"
#include "util/package_name.hpp"
#include "util/text.hpp"

namespace tessera::transaction {

namespace {

// The refusal as an error: libalpm's reason, then each thing refused.
util::Error refused(const models::ActionResponse& response) {
    util::Error error = util::make_error(
        fmt::format("Failed to {}: pacman would refuse the transaction", response.action));
    if (response.error) error.causes.push_back(*response.error);
    // A refusal with the same text as the response's error is passed over, as that text is a cause
    // already.
    for (const auto& refusal : response.refusals) {
        if (!response.error || refusal.reason != *response.error)
            error.causes.push_back(refusal.reason);
    }
    return error;
}

// libalpm on the databases the action's preview reads: for an upgrade a
// fresh private copy of the sync databases; for a removal only the local
// database, as pacman -R reads no other.
util::Result<alpm::Handle> open_for_preview(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf, ActionKind kind,
                                            const std::vector<std::string>& ignored) {
    if (kind == ActionKind::Upgrade) return refresh_private_copy(sysroot, conf, ignored);
    // Neither choice here goes through refresh_private_copy, so these kinds leave the shared
    // private copy as it is and need no run lock for a preview.
    auto sync_dbs = kind == ActionKind::Remove ? alpm::SyncDbs::Skip : alpm::SyncDbs::Register;
    return alpm::get_handle(sysroot, conf, {.sync_dbs = sync_dbs, .db_path = std::nullopt});
}

// Runs pacman for a transaction its preview found possible and records what
// it did; the reasons of what it removes are kept first.
util::Status carry_out(const util::Sysroot& sysroot, const std::string& pacman,
                       const alpm::PacmanConf& conf, const ActionRequest& action,
                       const std::vector<std::string>& ignored, const RemovedReasons& removed,
                       models::ActionResponse& response) {
    // With files to install, pacman gets their paths; a downgrade's request.targets are
    // NAME=VERSION and serve only to describe it. For an upgrade the options and targets set here
    // are replaced by run_upgrade.
    PacmanCall call{
        .program = pacman,
        .options = action.pacman_options,
        .targets =
            installs_files(action.request.kind) ? action.pacman_files : action.request.targets,
        .progress_fd = action.progress_fd,
        .totals = totals_of(response.install, response.remove),
        .known_warnings = response.warnings,
        .time_limit = DEFAULT_PACMAN_TIME_LIMIT,
    };
    // Both steps that can still fail come before pacman: a bad timeout setting returns with
    // nothing recorded, and the reasons are recorded while the packages are still installed.
    TRY_ASSIGN(call.time_limit, pacman_time_limit(action.pacman_timeout));
    TRY(record_removed_reasons(sysroot, removed));
    TRY_ASSIGN(PacmanRun ran, action.request.kind == ActionKind::Upgrade
                                  ? run_upgrade(sysroot, conf, std::move(call), ignored)
                                  : run_transaction(sysroot, conf, std::move(call), ignored));
    for (auto& change : ran.changes) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    // From here on the preview's forecast gives way to what pacman did, so the status is now Done,
    // DoneWithErrors or Failed.
    response.status = ran.result;
    // Added to the preview's warnings, which the response holds already and which went into the
    // call as known_warnings.
    response.warnings.insert(response.warnings.end(), ran.outcome.warnings.begin(),
                             ran.outcome.warnings.end());
    response.transaction_id = std::move(ran.transaction_id);
    response.pacman_exit_status = ran.outcome.exit_code;
    // The end of pacman's output is kept for Failed and DoneWithErrors; a run that ended as Done
    // leaves pacman_output alone.
    if (ran.result != models::ActionStatus::Done)
        response.pacman_output = std::move(ran.outcome.output_tail);
    response.error = std::move(ran.error);
    response.pacman_signal = std::move(ran.outcome.signal);
    response.time_limit_reached = ran.outcome.time_limit_reached;
    response.config_files = std::move(ran.config_files);
    return {};
}

}  // namespace

util::Result<ActionOutcome> run_action(const util::Sysroot& sysroot, const std::string& pacman,
                                       const ActionRequest& action) {
    const PreviewRequest& request = action.request;
    const char* verb = action_name(request.kind);
    // A downgrade's NAME=VERSION are checked by run_downgrade.
    if (!installs_files(request.kind)) {
        for (const auto& name : request.targets) TRY(util::check_package_name(name));
    }
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // The preview works on a copy, completed with the HoldPkg and ignore settings of pacman.conf;
    // the caller's request stays as given.
    PreviewRequest full = request;
    full.hold_pkgs = conf.hold_pkgs;
    full.sysroot = sysroot;
    full.ignore_pkgs = conf.ignore_pkgs;
    full.ignore_groups = conf.ignore_groups;

    // One transaction at a time with the scheduled runs; an upgrade's
    // preview too, as it refreshes the private copy they share.
    util::Fd run_lock;
    // A dry run of another kind skips the lock, so it can answer while a scheduled run is at work.
    if (!action.dry_run || request.kind == ActionKind::Upgrade) {
        // A preview tries nothing, so its refusal does not say it failed to act.
        std::string refusal =
            action.dry_run
                ? fmt::format("Failed to preview the {}: a scheduled run or another action holds",
                              verb)
                : fmt::format("Failed to {}: a scheduled run or another action holds", verb);
        // Assigned to the variable outside this block, so that the lock lasts until run_action
        // returns and not just to the closing brace.
        TRY_ASSIGN(run_lock, take_run_lock(sysroot, refusal));
    }
    if (!action.dry_run) TRY(refuse_while_locked(sysroot, conf, verb));
    // An upgrade keeps back the backend's ignored names, as a scheduled one does.
    std::vector<std::string> ignored;
    // For other kinds `ignored` stays empty, so a package on the backend's list can still be
    // installed or removed by name.
    if (request.kind == ActionKind::Upgrade) {
        TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
        ignored = std::move(stored.ignored_packages);
    }
    full.ignore_list = ignored;

    TRY_ASSIGN(alpm::Handle handle, open_for_preview(sysroot, conf, request.kind, ignored));
    TRY_ASSIGN(models::ActionResponse response, preview_transaction(handle, full));
    // A dry run goes on while pacman's lock is held and just reports it; a real run has already
    // been turned away by refuse_while_locked.
    if (action.dry_run) response.refused_now = pacman_lock_held(sysroot, conf);
    // Printed while the handle lives (ActionOutcome says why).
    if (action.dry_run) return ActionOutcome{std::move(response), std::move(handle)};
    // The reasons come from the local database as the preview opened it; once pacman has removed a
    // package, its entry there is gone.
    auto removed = reasons_of(handle, response.remove);
    // Releases libalpm before pacman starts. Whatever is needed from the preview's handle has to
    // be read above this line.
    handle = alpm::Handle();
    response.dry_run = false;
    // Only a real run gets this far, so a refusal is an error here, while a dry run has returned
    // it as its answer.
    if (response.status == models::ActionStatus::Refused) return std::unexpected(refused(response));
    // An upgrade runs pacman all the same: its -Sy brings the system's own
    // databases up to date.
    if (response.status != models::ActionStatus::NothingToDo || request.kind == ActionKind::Upgrade)
        TRY(carry_out(sysroot, pacman, conf, action, ignored, removed, response));
    // An install or removal with nothing to do arrives here without pacman having run, its status
    // still NothingToDo.
    return ActionOutcome{std::move(response), alpm::Handle()};
}

namespace {

// Puts `names` on the backend's ignore list, under the update lock.
util::Status hold_names(const util::Sysroot& sysroot, const std::vector<std::string>& names) {
    // Held over both the load and the save, so that a change made under the same lock in between
    // cannot be overwritten with the older settings.
    TRY_ASSIGN(util::Fd lock, config::lock_for_update(sysroot));
    TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
    bool changed = false;
    // add_ignored stands before the ||, so it is called for each name. With `changed` first, the
    // names after the first new one would be skipped.
    for (const auto& name : names) changed = stored.add_ignored(name) || changed;
    if (changed) TRY(stored.save(sysroot));
    return {};
}

}  // namespace

util::Result<ActionOutcome> run_downgrade(const util::Sysroot& sysroot, const std::string& pacman,
                                          const DowngradeRequest& request) {
    std::vector<std::pair<std::string, std::string>> wanted;
    system::NameSet names;
    for (const auto& target : request.targets) {
        // Split at the first "=": "foo=1:2.0-1" gives the name "foo" and the version "1:2.0-1". A
        // second "=" would stay in the version, for check_package_version to judge.
        size_t equals = target.find('=');
        if (equals == std::string::npos) {
            return std::unexpected(util::make_error(
                fmt::format("Invalid downgrade target '{}'", util::printable(target)),
                "a target is NAME=VERSION, a version from the package cache"));
        }
        std::string name = target.substr(0, equals);
        std::string version = target.substr(equals + 1);
        TRY(util::check_package_name(name));
        TRY(util::check_package_version(version));
        // `names` tells the cache search which packages to look for; `wanted` keeps the pairs in
        // the order given, and the archives are listed in that order.
        names.insert(name);
        wanted.emplace_back(std::move(name), std::move(version));
    }
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // An action goes by the directory as it is, never by a saved listing.
    auto archives = system::find_cached_archives(sysroot, conf, names, false);
    ActionRequest action;
    action.request.kind = ActionKind::Downgrade;
    action.request.targets = request.targets;
    action.dry_run = request.dry_run;
    action.progress_fd = request.progress_fd;
    action.pacman_timeout = request.pacman_timeout;
    action.pacman_options = {"-U", "--noconfirm", "--noprogressbar"};
    for (const auto& [name, version] : wanted) {
        // All archives are looked up before run_action is called, so one missing version stops the
        // whole downgrade before any lock is taken.
        const auto* archive = system::pick_archive(archives, conf, name, version);
        if (archive == nullptr) {
            return std::unexpected(util::make_error(
                fmt::format("Failed to downgrade: no archive of {} {} in the package cache", name,
                            version),
                "versions NAME lists the versions the cache holds; nothing was changed"));
        }
        // The preview loads the first path and pacman is given the second; they are added together
        // so that both lists name the same archives in the same order.
        action.request.files.push_back(archive->path);
        action.pacman_files.push_back(archive->system_path);
    }
    TRY_ASSIGN(auto outcome, run_action(sysroot, pacman, action));
    auto& response = outcome.response;
    // Possible is the answer of a dry run and Done that of a real one. After Failed,
    // DoneWithErrors or NothingToDo no name is held. In a dry run `held` lists the names that
    // would be, and the ignore list is not written.
    if (request.hold && (response.status == models::ActionStatus::Possible ||
                         response.status == models::ActionStatus::Done)) {
        std::vector<std::string> held(names.begin(), names.end());
        if (!request.dry_run) TRY(hold_names(sysroot, held));
        response.held = std::move(held);
    }
    return outcome;
}

util::Result<util::Fd> lock_for_action(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                       const char* verb) {
    // The run lock comes first. If pacman's lock then refuses the action, the local descriptor
    // closes on return and the run lock is given up with it.
    TRY_ASSIGN(
        util::Fd lock,
        take_run_lock(sysroot,
                      fmt::format("Failed to {}: a scheduled run or another action holds", verb)));
    TRY(refuse_while_locked(sysroot, conf, verb));
    return lock;
}

}  // namespace tessera::transaction

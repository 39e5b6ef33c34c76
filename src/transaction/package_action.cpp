#include "transaction/package_action.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "transaction/invocation.hpp"
#include "transaction/pacman_run.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/state_dir.hpp"
#include "util/package_name.hpp"

namespace tessera::transaction {

namespace {

// The refusal as an error: libalpm's reason, then each thing refused.
util::Error refused(const models::ActionResponse& response) {
    util::Error error = util::make_error(
        fmt::format("Failed to {}: pacman would refuse the transaction", response.action));
    if (response.error) error.causes.push_back(*response.error);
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
    auto sync_dbs = kind == ActionKind::Remove ? alpm::SyncDbs::Skip : alpm::SyncDbs::Register;
    return alpm::get_handle(sysroot, conf, {.sync_dbs = sync_dbs, .db_path = std::nullopt});
}

// Runs pacman for a transaction its preview found possible and records what
// it did.
util::Status carry_out(const util::Sysroot& sysroot, const std::string& pacman,
                       const alpm::PacmanConf& conf, const ActionRequest& action,
                       const std::vector<std::string>& ignored, models::ActionResponse& response) {
    PacmanCall call{
        .program = pacman,
        .options = action.pacman_options,
        .targets = action.request.targets,
        .progress_fd = action.progress_fd,
        .totals = {.installs = static_cast<int64_t>(response.install.size()),
                   .removals = static_cast<int64_t>(response.remove.size()),
                   .downloads = std::count_if(response.install.begin(), response.install.end(),
                                              [](const auto& p) { return p.download_size > 0; })},
        .known_warnings = response.warnings,
        .time_limit = DEFAULT_PACMAN_TIME_LIMIT,
    };
    TRY_ASSIGN(call.time_limit, pacman_time_limit(action.pacman_timeout));
    TRY_ASSIGN(PacmanRun ran, action.request.kind == ActionKind::Upgrade
                                  ? run_upgrade(sysroot, conf, std::move(call), ignored)
                                  : run_transaction(sysroot, conf, std::move(call), ignored));
    for (auto& change : ran.changes) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    response.status = ran.result;
    response.warnings.insert(response.warnings.end(), ran.outcome.warnings.begin(),
                             ran.outcome.warnings.end());
    response.pacman_exit_status = ran.outcome.exit_code;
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
    for (const auto& name : request.targets) TRY(util::check_package_name(name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    PreviewRequest full = request;
    full.hold_pkgs = conf.hold_pkgs;
    full.sysroot = sysroot;
    full.ignore_pkgs = conf.ignore_pkgs;
    full.ignore_groups = conf.ignore_groups;

    // One transaction at a time with the scheduled runs; an upgrade's
    // preview too, as it refreshes the private copy they share.
    util::Fd run_lock;
    if (!action.dry_run || request.kind == ActionKind::Upgrade) {
        // A preview tries nothing, so its refusal does not say it failed to act.
        std::string refusal =
            action.dry_run
                ? fmt::format("Failed to preview the {}: a scheduled run or another action holds",
                              verb)
                : fmt::format("Failed to {}: a scheduled run or another action holds", verb);
        TRY_ASSIGN(run_lock, take_run_lock(sysroot, refusal));
    }
    if (!action.dry_run) TRY(refuse_while_locked(sysroot, conf, verb));
    // An upgrade keeps back the backend's ignored names, as a scheduled one does.
    std::vector<std::string> ignored;
    if (request.kind == ActionKind::Upgrade) {
        TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
        ignored = std::move(stored.ignored_packages);
    }
    full.ignore_list = ignored;

    TRY_ASSIGN(alpm::Handle handle, open_for_preview(sysroot, conf, request.kind, ignored));
    TRY_ASSIGN(models::ActionResponse response, preview_transaction(handle, full));
    if (action.dry_run) response.refused_now = pacman_lock_held(sysroot, conf);
    // Printed while the handle lives (ActionOutcome says why).
    if (action.dry_run) return ActionOutcome{std::move(response), std::move(handle)};
    handle = alpm::Handle(nullptr);
    response.dry_run = false;
    if (response.status == models::ActionStatus::Refused) return std::unexpected(refused(response));
    // An upgrade runs pacman all the same: its -Sy brings the system's own
    // databases up to date.
    if (response.status != models::ActionStatus::NothingToDo || request.kind == ActionKind::Upgrade)
        TRY(carry_out(sysroot, pacman, conf, action, ignored, response));
    return ActionOutcome{std::move(response), alpm::Handle(nullptr)};
}

}  // namespace tessera::transaction

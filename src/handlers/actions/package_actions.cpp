#include "handlers/actions/package_actions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "handlers/actions/transaction_preview.hpp"
#include "handlers/respond.hpp"
#include "transaction/carry_out.hpp"
#include "transaction/invocation.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/state_dir.hpp"
#include "util/package_name.hpp"

namespace tessera::handlers::actions {

namespace {

struct Action {
    PreviewRequest request;
    bool dry_run = false;
    std::optional<int> progress_fd;
    std::vector<std::string> pacman_options;  // after the program, before --sysroot
};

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
    if (kind == ActionKind::Upgrade)
        return transaction::refresh_private_copy(sysroot, conf, ignored);
    auto sync_dbs = kind == ActionKind::Remove ? alpm::SyncDbs::Skip : alpm::SyncDbs::Register;
    return alpm::get_handle(sysroot, conf, {.sync_dbs = sync_dbs, .db_path = std::nullopt});
}

// Runs pacman for a transaction its preview found possible and records what
// it did.
util::Status carry_out(const Context& context, const alpm::PacmanConf& conf, const Action& action,
                       const std::vector<std::string>& ignored, models::ActionResponse& response) {
    transaction::PacmanCall call{
        .program = context.pacman,
        .options = action.pacman_options,
        .targets = action.request.targets,
        .progress_fd = action.progress_fd,
        .totals = {.installs = static_cast<int64_t>(response.install.size()),
                   .removals = static_cast<int64_t>(response.remove.size()),
                   .downloads = std::count_if(response.install.begin(), response.install.end(),
                                              [](const auto& p) { return p.download_size > 0; })},
        .known_warnings = response.warnings,
        .time_limit = transaction::DEFAULT_PACMAN_TIME_LIMIT,
    };
    TRY_ASSIGN(call.time_limit, transaction::pacman_time_limit(context.pacman_timeout));
    for (const auto& name : ignored) {
        call.options.push_back("--ignore");
        call.options.push_back(name);
    }
    TRY_ASSIGN(auto done, transaction::carry_out(context.sysroot, conf, call));
    for (auto& change : done.changes) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    response.status = transaction::run_result_name(done.result);
    response.warnings.insert(response.warnings.end(), done.pacman.warnings.begin(),
                             done.pacman.warnings.end());
    response.pacman_exit_status = done.pacman.exit_code;
    if (done.result != transaction::RunResult::Done)
        response.pacman_output = std::move(done.pacman.output_tail);
    response.error = std::move(done.error);
    response.pacman_signal = std::move(done.pacman.signal);
    response.time_limit_reached = done.pacman.time_limit_reached;
    response.config_files = std::move(done.config_files);
    return {};
}

util::Status act(const Context& context, const Action& action) {
    const util::Sysroot& sysroot = context.sysroot;
    const PreviewRequest& request = action.request;
    const char* verb = action_name(request.kind);
    for (const auto& name : request.targets) TRY(util::check_package_name(name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    PreviewRequest full = request;
    full.hold_pkgs = conf.hold_pkgs;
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
        TRY_ASSIGN(run_lock, transaction::take_run_lock(sysroot, refusal));
    }
    if (!action.dry_run) TRY(transaction::refuse_while_locked(sysroot, conf, verb));
    // An upgrade keeps back the backend's ignored names, as a scheduled one does.
    std::vector<std::string> ignored;
    if (request.kind == ActionKind::Upgrade) {
        TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
        ignored = std::move(stored.ignored_packages);
    }

    full.ignore_list = ignored;

    TRY_ASSIGN(alpm::Handle handle, open_for_preview(sysroot, conf, request.kind, ignored));
    TRY_ASSIGN(models::ActionResponse response, preview_transaction(handle, full));
    if (action.dry_run) response.refused_now = transaction::pacman_lock_held(sysroot, conf);
    // Printed while the handle lives: freeing libalpm's caches first makes
    // the allocator gather them up for the answer, which costs more.
    if (action.dry_run) return respond(response);
    handle = alpm::Handle(nullptr);
    response.dry_run = false;
    if (response.status == "refused") return std::unexpected(refused(response));
    // An upgrade runs pacman all the same: its -Sy brings the system's own
    // databases up to date.
    if (response.status != "nothing_to_do" || request.kind == ActionKind::Upgrade)
        TRY(carry_out(context, conf, action, ignored, response));
    return respond(response);
}

}  // namespace

util::Status upgrade_system(const Context& context, const UpgradeParams& params) {
    Action action;
    action.request.kind = ActionKind::Upgrade;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-Syu", "--noconfirm", "--noprogressbar"};
    return act(context, action);
}

util::Status install_packages(const Context& context, const InstallParams& params) {
    Action action;
    action.request.kind = ActionKind::Install;
    action.request.targets = params.names;
    action.request.as_deps = params.as_deps;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-S", "--needed", "--noconfirm", "--noprogressbar"};
    if (params.as_deps) action.pacman_options.emplace_back("--asdeps");
    return act(context, action);
}

util::Status remove_packages(const Context& context, const RemoveParams& params) {
    Action action;
    action.request.kind = ActionKind::Remove;
    action.request.targets = params.names;
    action.request.recursive = params.recursive;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-R", "--noconfirm", "--noprogressbar"};
    if (params.recursive) action.pacman_options.emplace_back("-s");
    return act(context, action);
}

}  // namespace tessera::handlers::actions

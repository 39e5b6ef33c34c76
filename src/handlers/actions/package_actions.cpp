#include "handlers/actions/package_actions.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "handlers/respond.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/progress.hpp"
#include "transaction/state_dir.hpp"
#include "transaction/transaction_preview.hpp"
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
    const util::Sysroot& sysroot = context.sysroot;
    transaction::PacmanCall call{.program = context.pacman,
                                 .options = action.pacman_options,
                                 .targets = action.request.targets,
                                 .on_line = {},
                                 .english = true};
    for (const auto& name : ignored) {
        call.options.push_back("--ignore");
        call.options.push_back(name);
    }
    std::optional<ProgressReader> reader;
    std::optional<ProgressWriter> writer;
    if (action.progress_fd) {
        ProgressTotals totals{
            .installs = static_cast<int64_t>(response.install.size()),
            .removals = static_cast<int64_t>(response.remove.size()),
            .downloads = std::count_if(response.install.begin(), response.install.end(),
                                       [](const auto& p) { return p.download_size > 0; }),
        };
        reader.emplace(totals);
        writer.emplace(*action.progress_fd);
        // pacman and its hooks need not hold the caller's descriptor: its
        // reader sees the end when the backend is done.
        ::fcntl(*action.progress_fd, F_SETFD, FD_CLOEXEC);
        call.on_line = [&reader, &writer](util::OutputStream stream, std::string_view line) {
            writer->write(reader->read(stream, line));
        };
    }
    auto before = transaction::installed_versions(sysroot, conf);
    TRY_ASSIGN(auto ran, transaction::run_pacman(sysroot, call));
    for (auto& change :
         transaction::version_changes(before, transaction::installed_versions(sysroot, conf))) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    response.pacman_exit_status = ran.exit_code;
    if (ran.exit_code == 0) {
        response.status = "done";
        return {};
    }
    response.status = "failed";
    response.pacman_output = std::move(ran.output_tail);
    response.error =
        fmt::format("pacman {} failed with exit status {}", call.options.front(), ran.exit_code);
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

    // One transaction at a time with the scheduled runs; an upgrade's
    // preview too, as it refreshes the private copy they share.
    util::Fd run_lock;
    if (!action.dry_run || request.kind == ActionKind::Upgrade) {
        TRY_ASSIGN(run_lock,
                   transaction::take_run_lock(
                       sysroot,
                       fmt::format("Failed to {}: a scheduled run or another action holds", verb)));
    }
    if (!action.dry_run) TRY(transaction::refuse_while_locked(sysroot, conf, verb));
    // An upgrade keeps back the backend's ignored names, as a scheduled one does.
    std::vector<std::string> ignored;
    if (request.kind == ActionKind::Upgrade) {
        TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
        ignored = std::move(stored.ignored_packages);
    }

    TRY_ASSIGN(alpm::Handle handle, open_for_preview(sysroot, conf, request.kind, ignored));
    TRY_ASSIGN(models::ActionResponse response, preview_transaction(handle, full));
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

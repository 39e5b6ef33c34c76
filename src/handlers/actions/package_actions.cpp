#include "handlers/actions/package_actions.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "alpm/reason.hpp"
#include "config/app_config.hpp"
#include "config/update_lock.hpp"
#include "handlers/respond.hpp"
#include "log/transactions_by_id.hpp"
#include "models/undo.hpp"
#include "system/cached_archives.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/progress.hpp"
#include "transaction/removed_reasons.hpp"
#include "transaction/state_dir.hpp"
#include "transaction/transaction_preview.hpp"
#include "transaction/undo_plan.hpp"
#include "util/package_name.hpp"
#include "util/text.hpp"

namespace tessera::handlers::actions {

namespace {

using transaction::action_name;
using transaction::ActionKind;
using transaction::installs_files;
using transaction::PreviewRequest;
using transaction::ProgressReader;
using transaction::ProgressTotals;
using transaction::ProgressWriter;

struct Action {
    PreviewRequest request;
    bool dry_run = false;
    std::optional<int> progress_fd;
    std::vector<std::string> pacman_options;  // after the program, before --sysroot
    // Downgrade: the archives as pacman, under the sysroot, sees them.
    std::vector<std::string> pacman_files;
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

// What one run of pacman did.
struct StepOutcome {
    transaction::PacmanOutcome ran;
    std::vector<models::PackageChange> changes;  // from the local database before and after
    std::optional<std::string> transaction_id;   // of the transaction it logged
};

// Runs pacman, its lines as progress events on `progress_fd` when given.
util::Result<StepOutcome> run_step(const Context& context, const alpm::PacmanConf& conf,
                                   transaction::PacmanCall call, std::optional<int> progress_fd,
                                   const ProgressTotals& totals) {
    const util::Sysroot& sysroot = context.sysroot;
    std::optional<ProgressReader> reader;
    std::optional<ProgressWriter> writer;
    if (progress_fd) {
        reader.emplace(totals);
        writer.emplace(*progress_fd);
        // pacman and its hooks need not hold the caller's descriptor: its
        // reader sees the end when the backend is done.
        ::fcntl(*progress_fd, F_SETFD, FD_CLOEXEC);
        call.on_line = [&reader, &writer](util::OutputStream stream, std::string_view line) {
            writer->write(reader->read(stream, line));
        };
    }
    auto before = transaction::installed_versions(sysroot, conf);
    auto log_before = log::pacman_log_size(sysroot, conf);
    TRY_ASSIGN(auto ran, transaction::run_pacman(sysroot, call));
    StepOutcome outcome{std::move(ran), {}, log::transaction_made_since(sysroot, conf, log_before)};
    for (auto& change :
         transaction::version_changes(before, transaction::installed_versions(sysroot, conf))) {
        outcome.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    return outcome;
}

ProgressTotals totals_of(const std::vector<models::PlannedInstall>& install,
                         const std::vector<models::PlannedRemoval>& remove) {
    return {
        .installs = static_cast<int64_t>(install.size()),
        .removals = static_cast<int64_t>(remove.size()),
        .downloads = std::count_if(install.begin(), install.end(),
                                   [](const auto& p) { return p.download_size > 0; }),
    };
}

// The install reasons of what `remove` takes away, as the local database of
// `handle` holds them: kept before pacman runs, so that an undo can give them back.
transaction::RemovedReasons reasons_of(const alpm::Handle& handle,
                                       const std::vector<models::PlannedRemoval>& remove) {
    transaction::RemovedReasons reasons;
    for (const auto& removal : remove) {
        if (alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), removal.name.c_str()))
            reasons[removal.name] = {removal.version,
                                     alpm::reason_to_string(alpm_pkg_get_reason(pkg))};
    }
    return reasons;
}

// Runs pacman for a transaction its preview found possible and records what
// it did.
util::Status carry_out(const Context& context, const alpm::PacmanConf& conf, const Action& action,
                       const std::vector<std::string>& ignored,
                       const transaction::RemovedReasons& removed,
                       models::ActionResponse& response) {
    transaction::PacmanCall call{.program = context.pacman,
                                 .options = action.pacman_options,
                                 .targets = installs_files(action.request.kind)
                                                ? action.pacman_files
                                                : action.request.targets,
                                 .on_line = {},
                                 .english = true};
    for (const auto& name : ignored) {
        call.options.push_back("--ignore");
        call.options.push_back(name);
    }
    TRY(transaction::record_removed_reasons(context.sysroot, removed));
    TRY_ASSIGN(auto step, run_step(context, conf, call, action.progress_fd,
                                   totals_of(response.install, response.remove)));
    response.changes = std::move(step.changes);
    response.transaction_id = std::move(step.transaction_id);
    response.pacman_exit_status = step.ran.exit_code;
    if (step.ran.exit_code == 0) {
        response.status = "done";
        return {};
    }
    response.status = "failed";
    response.pacman_output = std::move(step.ran.output_tail);
    response.error = fmt::format("pacman {} failed with exit status {}", call.options.front(),
                                 step.ran.exit_code);
    return {};
}

// The action's record: its preview, or what pacman did. A preview's handle
// is handed to `preview_handle`, so that the record is printed while it
// lives: freeing libalpm's caches first makes the allocator gather them up
// for the answer, which costs more.
util::Result<models::ActionResponse> run_action(const Context& context, const Action& action,
                                                const alpm::PacmanConf& conf,
                                                std::optional<alpm::Handle>& preview_handle) {
    const util::Sysroot& sysroot = context.sysroot;
    const PreviewRequest& request = action.request;
    const char* verb = action_name(request.kind);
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
    TRY_ASSIGN(models::ActionResponse response, transaction::preview_transaction(handle, full));
    if (action.dry_run) {
        preview_handle.emplace(std::move(handle));
        return response;
    }
    auto removed = reasons_of(handle, response.remove);
    handle = alpm::Handle(nullptr);
    response.dry_run = false;
    if (response.status == "refused") return std::unexpected(refused(response));
    // An upgrade runs pacman all the same: its -Sy brings the system's own
    // databases up to date.
    if (response.status != "nothing_to_do" || request.kind == ActionKind::Upgrade)
        TRY(carry_out(context, conf, action, ignored, removed, response));
    return response;
}

util::Status act(const Context& context, const Action& action) {
    for (const auto& name : action.request.targets) TRY(util::check_package_name(name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    std::optional<alpm::Handle> preview_handle;
    TRY_ASSIGN(auto response, run_action(context, action, conf, preview_handle));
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

namespace {

// One change at a time with the scheduled runs and the other actions, and
// none while pacman's db.lck exists; held while the descriptor lives.
util::Result<util::Fd> lock_for_action(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                       const char* verb) {
    TRY_ASSIGN(
        util::Fd lock,
        transaction::take_run_lock(
            sysroot, fmt::format("Failed to {}: a scheduled run or another action holds", verb)));
    TRY(transaction::refuse_while_locked(sysroot, conf, verb));
    return lock;
}

// Puts `names` on the backend's ignore list, under the update lock.
util::Status hold_names(const util::Sysroot& sysroot, const std::vector<std::string>& names) {
    TRY_ASSIGN(util::Fd lock, config::lock_for_update(sysroot));
    TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
    bool changed = false;
    for (const auto& name : names) changed = stored.add_ignored(name) || changed;
    if (changed) TRY(stored.save(sysroot));
    return {};
}

// Each undo step's call of pacman: a fixed argument vector, in English.
transaction::PacmanCall pacman_call(const Context& context, std::vector<std::string> options,
                                    std::vector<std::string> targets) {
    return {.program = context.pacman,
            .options = std::move(options),
            .targets = std::move(targets),
            .on_line = {},
            .english = true};
}

util::Error undo_refused(const models::UndoResponse& response) {
    util::Error error = util::make_error("Failed to undo: the transaction cannot be undone");
    for (const auto& obstacle : response.obstacles) error.causes.push_back(obstacle.reason);
    for (const auto& refusal : response.refusals) error.causes.push_back(refusal.reason);
    if (error.causes.empty() && response.error) error.causes.push_back(*response.error);
    return error;
}

// Runs the undo's steps in order; a step that fails leaves the later ones
// not run, and the record says so.
util::Status carry_out_undo(const Context& context, const alpm::PacmanConf& conf,
                            const std::vector<std::string>& files,
                            const transaction::RemovedReasons& removed,
                            std::optional<int> progress_fd, models::UndoResponse& response) {
    struct Step {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> targets;
    };
    std::vector<std::string> removals;
    removals.reserve(response.remove.size());
    for (const auto& removal : response.remove) removals.push_back(removal.name);
    const std::vector<Step> steps = {
        {"install", {"-U", "--noconfirm", "--noprogressbar"}, files},
        {"mark_dependencies", {"-D", "--asdeps"}, response.mark_as_dependencies},
        {"remove", {"-R", "--noconfirm", "--noprogressbar"}, removals},
    };
    auto before = transaction::installed_versions(context.sysroot, conf);
    std::optional<std::string> failed;
    for (const auto& step : steps) {
        if (step.targets.empty()) continue;
        models::UndoStep record{step.name,    step.targets, "not_run",
                                std::nullopt, std::nullopt, std::nullopt};
        if (failed) {
            record.reason = fmt::format("not run: {}", *failed);
            response.steps.push_back(std::move(record));
            continue;
        }
        if (std::string_view(step.name) == "remove")
            TRY(transaction::record_removed_reasons(context.sysroot, removed));
        ProgressTotals totals = std::string_view(step.name) == "install"
                                    ? totals_of(response.install, {})
                                    : totals_of({}, std::string_view(step.name) == "remove"
                                                        ? response.remove
                                                        : std::vector<models::PlannedRemoval>{});
        TRY_ASSIGN(auto outcome,
                   run_step(context, conf, pacman_call(context, step.options, step.targets),
                            progress_fd, totals));
        record.pacman_exit_status = outcome.ran.exit_code;
        if (outcome.transaction_id) response.transaction_ids.push_back(*outcome.transaction_id);
        if (outcome.ran.exit_code == 0) {
            record.status = "done";
        } else {
            record.status = "failed";
            record.pacman_output = std::move(outcome.ran.output_tail);
            failed = fmt::format("pacman {} failed with exit status {}", step.options.front(),
                                 outcome.ran.exit_code);
            record.reason = failed;
        }
        response.steps.push_back(std::move(record));
    }
    for (auto& change : transaction::version_changes(
             before, transaction::installed_versions(context.sysroot, conf))) {
        response.changes.push_back(
            {std::move(change.name), std::move(change.old_version), std::move(change.new_version)});
    }
    response.status = failed ? "failed" : "done";
    response.error = failed;
    return {};
}

}  // namespace

util::Status downgrade_packages(const Context& context, const DowngradeParams& params) {
    const util::Sysroot& sysroot = context.sysroot;
    std::vector<std::pair<std::string, std::string>> wanted;
    system::NameSet names;
    for (const auto& target : params.targets) {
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
        names.insert(name);
        wanted.emplace_back(std::move(name), std::move(version));
    }
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    auto archives = system::find_cached_archives(sysroot, conf, names);
    Action action;
    action.request.kind = ActionKind::Downgrade;
    action.request.targets = params.targets;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-U", "--noconfirm", "--noprogressbar"};
    for (const auto& [name, version] : wanted) {
        const auto* archive = system::pick_archive(archives, conf, name, version);
        if (archive == nullptr) {
            return std::unexpected(util::make_error(
                fmt::format("Failed to downgrade: no archive of {} {} in the package cache", name,
                            version),
                "versions NAME lists the versions the cache holds; nothing was changed"));
        }
        action.request.files.push_back(archive->path);
        action.pacman_files.push_back(archive->system_path);
    }
    std::optional<alpm::Handle> preview_handle;
    TRY_ASSIGN(auto response, run_action(context, action, conf, preview_handle));
    if (params.hold && (response.status == "possible" || response.status == "done")) {
        std::vector<std::string> held(names.begin(), names.end());
        if (!params.dry_run) TRY(hold_names(sysroot, held));
        response.held = std::move(held);
    }
    return respond(response);
}

util::Status undo_transaction(const Context& context, const UndoParams& params) {
    const util::Sysroot& sysroot = context.sysroot;
    if (params.id) TRY(log::check_transaction_id(*params.id));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // Held from before the log is read, so that no other change comes
    // between the checks and pacman.
    util::Fd run_lock;
    if (!params.dry_run) {
        TRY_ASSIGN(run_lock, lock_for_action(sysroot, conf, "undo"));
    }
    TRY_ASSIGN(log::OpenLog opened, log::open_pacman_log(sysroot, conf));
    TRY_ASSIGN(log::Transaction target, log::find_transaction(opened, params.id));
    auto archives = system::find_cached_archives(sysroot, conf, transaction::archive_names(target));
    auto plan =
        transaction::plan_undo(target, archives, conf, transaction::load_removed_reasons(sysroot));

    models::UndoResponse response;
    response.id = log::transaction_id(target);
    response.dry_run = params.dry_run;
    response.mark_as_dependencies = plan.as_dependencies;
    response.reason_unknown = plan.reason_unknown;
    response.obstacles = std::move(plan.obstacles);
    if (response.obstacles.size() == 1 && response.obstacles.front().kind == "nothing_to_undo") {
        response.status = "nothing_to_do";
        return respond(response);
    }
    if (!response.obstacles.empty()) {
        response.status = "refused";
        if (params.dry_run) return respond(response);
        return std::unexpected(undo_refused(response));
    }

    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot, conf));
    if (!plan.files.empty()) {
        PreviewRequest request;
        request.kind = ActionKind::Undo;
        request.files = plan.files;
        TRY_ASSIGN(models::ActionResponse first, transaction::preview_transaction(handle, request));
        response.install = std::move(first.install);
        response.refusals = std::move(first.refusals);
        response.answers = std::move(first.answers);
        response.warnings = std::move(first.warnings);
        if (first.status == "refused") {
            response.status = "refused";
            response.error = std::move(first.error);
            if (params.dry_run) return respond(response);
            return std::unexpected(undo_refused(response));
        }
    }
    TRY_ASSIGN(auto removable,
               transaction::removable_after(handle, plan.files, plan.removals, conf.hold_pkgs));
    response.remove = std::move(removable.remove);
    for (auto& kept : removable.kept)
        response.kept.push_back({std::move(kept.name), std::move(kept.reason)});
    bool nothing = response.install.empty() && response.remove.empty() &&
                   response.mark_as_dependencies.empty();
    response.status = nothing ? "nothing_to_do" : "possible";
    if (params.dry_run || nothing) return respond(response);

    auto removed = reasons_of(handle, response.remove);
    handle = alpm::Handle(nullptr);
    TRY(carry_out_undo(context, conf, plan.pacman_files, removed, params.progress_fd, response));
    return respond(response);
}

util::Status set_reason(const Context& context, const SetReasonParams& params) {
    const util::Sysroot& sysroot = context.sysroot;
    for (const auto& name : params.names) TRY(util::check_package_name(name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    util::Fd run_lock;
    if (!params.dry_run) {
        TRY_ASSIGN(run_lock, lock_for_action(sysroot, conf, "set-reason"));
    }
    models::SetReasonResponse response;
    response.reason = params.reason;
    response.dry_run = params.dry_run;
    std::vector<std::string> changing;
    {
        TRY_ASSIGN(alpm::Handle handle,
                   alpm::get_handle(sysroot, conf,
                                    {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
        for (const auto& name : params.names) {
            alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), name.c_str());
            if (pkg == nullptr) {
                return std::unexpected(util::make_error(
                    fmt::format("Failed to set-reason: package '{}' is not installed", name),
                    "nothing was changed"));
            }
            std::string now = alpm::reason_to_string(alpm_pkg_get_reason(pkg));
            if (now == params.reason) {
                response.unchanged.push_back(name);
            } else if (std::ranges::find(changing, name) == changing.end()) {
                changing.push_back(name);
                response.packages.push_back({name, now, params.reason});
            }
        }
    }
    response.status = changing.empty() ? "nothing_to_do" : "possible";
    if (params.dry_run || changing.empty()) return respond(response);
    TRY_ASSIGN(
        auto ran,
        transaction::run_pacman(
            sysroot,
            pacman_call(context, {"-D", params.reason == "explicit" ? "--asexplicit" : "--asdeps"},
                        changing)));
    response.pacman_exit_status = ran.exit_code;
    if (ran.exit_code == 0) {
        response.status = "done";
    } else {
        response.status = "failed";
        response.pacman_output = std::move(ran.output_tail);
        response.error = fmt::format("pacman -D failed with exit status {}", ran.exit_code);
    }
    return respond(response);
}

}  // namespace tessera::handlers::actions

#include "handlers/actions/package_actions.hpp"

#include "handlers/respond.hpp"
#include "transaction/package_action.hpp"

namespace tessera::handlers::actions {

namespace {

util::Status act(const Context& context, transaction::ActionRequest action) {
    action.pacman_timeout = context.pacman_timeout;
    TRY_ASSIGN(auto outcome, transaction::run_action(context.sysroot, context.pacman, action));
    return respond(outcome.response);
}

}  // namespace

util::Status upgrade_system(const Context& context, const UpgradeParams& params) {
    transaction::ActionRequest action;
    action.request.kind = transaction::ActionKind::Upgrade;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    return act(context, action);
}

util::Status install_packages(const Context& context, const InstallParams& params) {
    transaction::ActionRequest action;
    action.request.kind = transaction::ActionKind::Install;
    action.request.targets = params.names;
    action.request.as_deps = params.as_deps;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-S", "--needed", "--noconfirm", "--noprogressbar"};
    if (params.as_deps) action.pacman_options.emplace_back("--asdeps");
    return act(context, action);
}

util::Status remove_packages(const Context& context, const RemoveParams& params) {
    transaction::ActionRequest action;
    action.request.kind = transaction::ActionKind::Remove;
    action.request.targets = params.names;
    action.request.recursive = params.recursive;
    action.dry_run = params.dry_run;
    action.progress_fd = params.progress_fd;
    action.pacman_options = {"-R", "--noconfirm", "--noprogressbar"};
    if (params.recursive) action.pacman_options.emplace_back("-s");
    return act(context, action);
}

}  // namespace tessera::handlers::actions

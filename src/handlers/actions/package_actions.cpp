/*
 * Turns the parameters of each package command into a request for the transaction layer and prints
 * the response that comes back. Upgrade, install and remove fill an ActionRequest and share one
 * helper to run it, while downgrade, undo and the reason change each go straight to a runner of
 * their own. Nothing is kept between calls: the sysroot and the pacman command come from the
 * Context. When a runner fails, its error is returned and no response is printed.
 */
#include "handlers/actions/package_actions.hpp"

#include "handlers/respond.hpp"
#include "transaction/package_action.hpp"
#include "transaction/set_reason.hpp"
#include "transaction/undo.hpp"

namespace tessera::handlers::actions {

namespace {

// Takes the request by value, so the time limit can be filled in here without touching the
// caller's copy. The three callers therefore never set it themselves.
util::Status act(const Context& context, transaction::ActionRequest action) {
    action.pacman_timeout = context.pacman_timeout;
    TRY_ASSIGN(auto outcome, transaction::run_action(context.sysroot, context.pacman, action));
    return respond(outcome.response);
}

}  // namespace

util::Status upgrade_system(const Context& context, const UpgradeParams& params) {
    transaction::ActionRequest action;
    // Only the kind is set: an upgrade names no targets, and pacman_options stays as ActionRequest
    // initialises it, unlike in install and remove.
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
    // The flag travels twice, in the request and as a pacman option; the two must agree, or the
    // request would describe another install than the one pacman is told to do.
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
    // As with as_deps above, recursive is set in the request and repeated for pacman, so change
    // both together.
    if (params.recursive) action.pacman_options.emplace_back("-s");
    return act(context, action);
}

util::Status downgrade_packages(const Context& context, const DowngradeParams& params) {
    TRY_ASSIGN(auto outcome,
               transaction::run_downgrade(context.sysroot, context.pacman,
                                          {.targets = params.targets,
                                           .dry_run = params.dry_run,
                                           .hold = params.hold,
                                           .progress_fd = params.progress_fd,
                                           .pacman_timeout = context.pacman_timeout}));
    return respond(outcome.response);
}

util::Status undo_transaction(const Context& context, const UndoParams& params) {
    TRY_ASSIGN(auto outcome, transaction::run_undo(context.sysroot, context.pacman,
                                                   {.id = params.id,
                                                    .dry_run = params.dry_run,
                                                    .progress_fd = params.progress_fd,
                                                    .pacman_timeout = context.pacman_timeout}));
    return respond(outcome.response);
}

util::Status set_reason(const Context& context, const SetReasonParams& params) {
    // This runner is handed neither a progress descriptor nor the context's time limit, and its
    // result is itself the response, with no outcome around it.
    TRY_ASSIGN(auto response,
               transaction::run_set_reason(
                   context.sysroot, context.pacman,
                   {.reason = params.reason, .names = params.names, .dry_run = params.dry_run}));
    return respond(response);
}

}  // namespace tessera::handlers::actions

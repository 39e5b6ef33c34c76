/*
 * Answers with pacman's transaction history, each page built by transaction::history_with_undo.
 * The configuration is read first, since it says where the log lies.
 */
#include "handlers/maintenance/history.hpp"

#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"
#include "transaction/undo_plan.hpp"

namespace tessera::handlers::maintenance {

util::Status history(const Context& context, const HistoryParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(auto response,
               transaction::history_with_undo(context.sysroot, conf, params, context.use_index));
    return respond(response);
}

}  // namespace tessera::handlers::maintenance

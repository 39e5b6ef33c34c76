#include "handlers/maintenance/history.hpp"

#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::maintenance {

util::Status history(const Context& context, const HistoryParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(auto response, log::read_history(context.sysroot, conf, params, context.use_index));
    return respond(response);
}

}  // namespace tessera::handlers::maintenance

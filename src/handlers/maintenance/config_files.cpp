#include "handlers/maintenance/config_files.hpp"

#include "alpm/pacman_conf.hpp"
#include "db/config_files.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::maintenance {

util::Status config_files(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(auto response, db::find_config_files(context.sysroot, conf));
    return respond(response);
}

}  // namespace tessera::handlers::maintenance

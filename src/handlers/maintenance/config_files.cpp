/*
 * Reports leftover and pending configuration files through system::find_config_files, which needs
 * both the pacman configuration and an open handle.
 */
#include "handlers/maintenance/config_files.hpp"

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"
#include "system/config_files.hpp"

namespace tessera::handlers::maintenance {

util::Status config_files(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    // Sync databases are skipped, as the backup lists come from installed packages alone.
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, conf,
                                {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
    return respond(system::find_config_files(context.sysroot, conf, handle));
}

}  // namespace tessera::handlers::maintenance

/*
 * Compares installed packages' files with what the local database records and prints the findings
 * as one line. The configuration is read first because both the libalpm handle and the check draw
 * on it.
 */
#include "handlers/files/verify.hpp"

#include "alpm/handle.hpp"
#include "handlers/respond.hpp"
#include "models/files.hpp"
#include "system/package_check.hpp"

namespace tessera::handlers::files {

util::Status verify(const Context& context, const VerifyParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, conf, {.sync_dbs = alpm::SyncDbs::Skip}));
    // This stays after get_handle: the move empties conf.no_extract, and the handle is built from
    // the whole configuration.
    TRY_ASSIGN(models::VerifyResponse response,
               system::verify_packages(handle, context.sysroot,
                                       {.names = params.names,
                                        .full = params.full,
                                        .no_extract = std::move(conf.no_extract)}));
    return respond(response);
}

}  // namespace tessera::handlers::files

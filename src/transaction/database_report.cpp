/*
 * Describes the sync databases twice, from pacman's own directory and from the private copy, by
 * reading the repositories of a handle and deriving their states. Failing to open the system's
 * side ends the report, while failing to open the copy only adds a warning.
 */
#include "transaction/database_report.hpp"

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/paths.hpp"
#include "db/database_states.hpp"
#include "transaction/private_sync.hpp"

namespace tessera::transaction {

util::Result<models::DatabasesResponse> report_databases(const util::Sysroot& sysroot,
                                                         db::IndexOptions index) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    models::DatabasesResponse response;
    TRY_ASSIGN(alpm::Handle system,
               alpm::get_handle(sysroot, conf, {.local_check = alpm::LocalCheck::WhenRead}));
    db::Repositories read = db::read_repositories(system, sysroot, index);
    response.system = db::database_states(system, read);

    // A success that holds nothing adds neither a warning nor states.
    auto copy = open_private_dir(sysroot, conf);
    if (!copy) {
        response.warnings.push_back("the refreshed copy of the sync databases was not read: " +
                                    util::one_line(copy.error()));
    } else if (*copy) {
        // `index` was passed by value and the system's read is done with it.
        index.directory = config::CHECK_INDEX_DIR;
        db::Repositories private_read = db::read_repositories(**copy, sysroot, index);
        response.refreshed = db::database_states(**copy, private_read);
    }
    return response;
}

}  // namespace tessera::transaction

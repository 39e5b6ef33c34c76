#include "handlers/query/databases.hpp"

#include "alpm/pacman_conf.hpp"
#include "db/database_states.hpp"
#include "handlers/respond.hpp"
#include "models/database.hpp"
#include "transaction/private_sync.hpp"

namespace tessera::handlers::query {

util::Status databases(const Context& context, const NoParams&) {
    const util::Sysroot& sysroot = context.sysroot;
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    models::DatabasesResponse response;
    TRY_ASSIGN(alpm::Handle system, alpm::get_handle(sysroot, conf));
    db::Repositories read = db::read_repositories(system, sysroot, sync_index_options(context));
    response.system = db::database_states(system, read);

    auto copy = transaction::open_private_dir(sysroot, conf);
    if (!copy) {
        response.warnings.push_back("the refreshed copy of the sync databases was not read: " +
                                    util::one_line(copy.error()));
    } else if (*copy) {
        db::IndexOptions options = sync_index_options(context);
        options.directory = transaction::CHECK_DB_INDEX_DIR;
        db::Repositories private_read = db::read_repositories(**copy, sysroot, options);
        response.refreshed = db::database_states(**copy, private_read);
    }
    return respond(response);
}

}  // namespace tessera::handlers::query

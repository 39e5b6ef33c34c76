/*
 * Prints the state of the sync databases. No handle is opened here; transaction::report_databases
 * gets just the sysroot and the index options.
 */
#include "handlers/query/databases.hpp"

#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"
#include "transaction/database_report.hpp"

namespace tessera::handlers::query {

util::Status databases(const Context& context, const NoParams&) {
    TRY_ASSIGN(auto response,
               transaction::report_databases(context.sysroot, sync_index_options(context)));
    return respond(response);
}

}  // namespace tessera::handlers::query

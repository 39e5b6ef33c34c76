/*
 * Compares the installed packages with the sync databases and prints the newer versions on offer.
 * The handle comes first, as both the repositories and the comparison use it.
 */
#include "handlers/query/check_updates.hpp"

#include "alpm/handle.hpp"
#include "db/pending_updates.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status check_updates(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    return respond(db::pending_updates(handle, repos));
}

}  // namespace tessera::handlers::query

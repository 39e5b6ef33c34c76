/*
 * Finds dependencies that nothing installed needs any more and prints them. The sync repositories
 * and the local packages are opened on one handle, and db::list_orphans works from both.
 */
#include "handlers/query/orphans.hpp"

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/orphans.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status list_orphans(const Context& context, const NoParams&) {
    // Declared ahead of the two readers built on it, so it outlives them.
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.local_check = alpm::LocalCheck::WhenRead}));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    TRY_ASSIGN(auto response, db::list_orphans(repos, local));
    return respond(response);
}

}  // namespace tessera::handlers::query

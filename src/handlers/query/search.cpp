/*
 * Searches the sync databases and prints one page of matches. The local packages are opened beside
 * the repositories because each match also reports whether it is installed.
 */
#include "handlers/query/search.hpp"

#include "alpm/handle.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status search(const Context& context, const SearchParams& params) {
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    return respond(db::search(repos, local, params));
}

}  // namespace tessera::handlers::query

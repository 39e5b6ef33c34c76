/*
 * Prints a filtered page of installed packages by joining the local database with the sync
 * repositories. Both are read through one handle, and db::list_installed applies the query.
 */
#include "handlers/query/list_installed.hpp"

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status list_installed(const Context& context, const ListInstalledParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.local_check = alpm::LocalCheck::WhenRead}));
    // Declared before `read`, which is given its address, so it is also destroyed after it.
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    db::Repositories read =
        db::read_repositories(handle, context.sysroot, sync_index_options(context), &local);
    TRY_ASSIGN(auto response, db::list_installed(read, local, params));
    return respond(response);
}

}  // namespace tessera::handlers::query

#include "handlers/query/list_installed.hpp"

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status list_installed(const Context& context, const ListInstalledParams& params) {
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    TRY_ASSIGN(auto response, db::list_installed(repos, local, params));
    return respond(response);
}

}  // namespace tessera::handlers::query

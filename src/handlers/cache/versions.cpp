/*
 * Collects what is known of one package's versions and prints it as a single response. The name is
 * checked first, then the configuration opens a libalpm handle, the handle serves the sync
 * repositories, and all of them go to package_versions.
 */
#include "handlers/cache/versions.hpp"

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"
#include "system/cached_archives.hpp"
#include "util/package_name.hpp"

namespace tessera::handlers::cache {

util::Status versions(const Context& context, const VersionsParams& params) {
    // A malformed name ends the command here, before any configuration or database is read.
    TRY(util::check_package_name(params.name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    // The local database is read by its entry names only, never by libalpm.
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot, conf,
                                                     {.local_check = alpm::LocalCheck::WhenRead}));
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    return respond(system::package_versions(context.sysroot, conf, handle, repos, params.name,
                                            context.use_index));
}

}  // namespace tessera::handlers::cache

/*
 * Lists and prunes the package cache by handing pacman's configuration to the system layer and
 * printing what it returns. Both commands read the configuration afresh, so nothing is shared
 * between them but the Context.
 */
#include "handlers/cache/package_cache.hpp"

#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"
#include "transaction/invocation.hpp"

namespace tessera::handlers::cache {

util::Status list_cache(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(auto response, system::list_cache(context.sysroot, conf, context.use_index));
    return respond(response);
}

util::Status clean_cache(const Context& context, const CleanCacheParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    // A dry run skips the lock check, so a preview still works while pacman is busy. The check has
    // to come before clean_cache, since a refusal must leave the archives in place.
    if (!params.dry_run) {
        TRY(transaction::refuse_while_locked(
            context.sysroot, conf, "clean the package cache",
            "pacman may be running and using the cache; try again when it has finished"));
    }
    TRY_ASSIGN(auto response,
               system::clean_cache(context.sysroot, conf, params, context.use_index));
    return respond(response);
}

}  // namespace tessera::handlers::cache

#include "handlers/cache/package_cache.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::cache {

util::Status list_cache(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(auto response, system::list_cache(context.sysroot, conf));
    return respond(response);
}

util::Status clean_cache(const Context& context, const CleanCacheParams& params) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    std::string lock = alpm::pacman_lock_path(context.sysroot, conf);
    if (!params.dry_run && ::access(lock.c_str(), F_OK) == 0) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to clean the package cache: pacman's lock file {} exists", lock),
            "pacman may be running and using the cache; try again when it has finished"));
    }
    TRY_ASSIGN(auto response, system::clean_cache(context.sysroot, conf, params));
    return respond(response);
}

}  // namespace tessera::handlers::cache

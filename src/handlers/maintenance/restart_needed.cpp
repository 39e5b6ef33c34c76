/*
 * Reports what still runs on files an upgrade replaced. It settles the kernel release first, then
 * reads the configuration, opens the handle and passes all three to system::find_restart_needed.
 */
#include "handlers/maintenance/restart_needed.hpp"

#include <sys/utsname.h>

#include <cerrno>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "handlers/respond.hpp"
#include "system/restart_needed.hpp"

namespace tessera::handlers::maintenance {

util::Status restart_needed(const Context& context, const NoParams&) {
    std::string release = context.kernel_release;
    // A release set in the context wins and uname is not called; only an empty one makes the
    // kernel's own answer necessary, and then a failed uname ends the command.
    if (release.empty()) {
        struct utsname names {};
        if (::uname(&names) != 0)
            return std::unexpected(
                util::system_error("Failed to ask the kernel its release", errno));
        release = names.release;
    }
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(context.sysroot));
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, conf,
                                {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
    TRY_ASSIGN(auto response, system::find_restart_needed(context.sysroot, conf, handle, release,
                                                          context.proc_dir));
    return respond(response);
}

}  // namespace tessera::handlers::maintenance

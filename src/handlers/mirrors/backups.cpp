/*
 * Runs the pruning of old backups with the caller's number to keep and prints what it reports.
 */
#include "handlers/mirrors/backups.hpp"

#include "handlers/respond.hpp"

namespace tessera::handlers::mirrors {

util::Status cleanup_backups(const Context& context, const CleanupBackupsParams& params) {
    TRY_ASSIGN(auto response, system::cleanup_old_backups(context.sysroot, params.keep));
    return respond(response);
}

}  // namespace tessera::handlers::mirrors

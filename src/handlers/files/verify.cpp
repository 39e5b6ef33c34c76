#include "handlers/files/verify.hpp"

#include "alpm/handle.hpp"
#include "handlers/respond.hpp"
#include "models/files.hpp"
#include "system/package_check.hpp"

namespace tessera::handlers::files {

util::Status verify(const Context& context, const VerifyParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.sync_dbs = alpm::SyncDbs::Skip}));
    TRY_ASSIGN(models::VerifyResponse response,
               system::verify_packages(handle, context.sysroot,
                                       {.names = params.names, .full = params.full}));
    return respond(response);
}

}  // namespace tessera::handlers::files

/*
 * Prints the details of one package, either as installed or as a sync repository offers it. Both
 * commands open a handle and read the repositories, then hand the lookup by name to the db layer,
 * whose error ends the command when nothing matches.
 */
#include "handlers/query/package_info.hpp"

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/package_details.hpp"
#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::query {

util::Status local_package_info(const Context& context, const LocalInfoParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.local_check = alpm::LocalCheck::WhenRead}));
    db::LocalPackages local(handle, context.sysroot, local_index_options(context));
    // The repositories are read for an installed package too, with `local` passed along so both
    // sides work from the same local data.
    db::Repositories read =
        db::read_repositories(handle, context.sysroot, sync_index_options(context), &local);
    TRY_ASSIGN(auto details, db::local_package_details(read, local, params.name));
    return respond(details);
}

util::Status sync_package_info(const Context& context, const SyncInfoParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.local_check = alpm::LocalCheck::WhenRead}));
    // No LocalPackages is built here; the lookup gets the handle itself instead.
    db::Repositories read =
        db::read_repositories(handle, context.sysroot, sync_index_options(context));
    TRY_ASSIGN(auto details, db::sync_package_details(handle, read, params.name, params.repo));
    return respond(details);
}

}  // namespace tessera::handlers::query

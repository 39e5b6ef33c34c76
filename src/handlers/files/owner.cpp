/*
 * Answers which package owns a path and which files a package has. Both commands open a handle
 * without the sync databases, since they ask only about installed packages, and leave the lookup
 * to the db layer.
 */
#include "handlers/files/owner.hpp"

#include "alpm/handle.hpp"
#include "db/file_owner.hpp"
#include "handlers/respond.hpp"
#include "models/files.hpp"
#include "util/page.hpp"

namespace tessera::handlers::files {

util::Status owner(const Context& context, const OwnerParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.sync_dbs = alpm::SyncDbs::Skip,
                                                  .local_check = alpm::LocalCheck::WhenRead}));
    TRY_ASSIGN(auto results, db::find_owners(handle, context.sysroot, params.paths));
    return respond(models::OwnerResponse{std::move(results)});
}

util::Status package_files(const Context& context, const FilesParams& params) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.sync_dbs = alpm::SyncDbs::Skip,
                                                  .local_check = alpm::LocalCheck::WhenRead}));
    TRY_ASSIGN(models::PackageFilesResponse response, db::package_files(handle, params.name));
    // The page is cut after the whole file list has been read, so offset and limit shorten the
    // output, not the work.
    auto page = util::page_of(response.files, params.offset, params.limit);
    // The page is copied into a new vector before the assignment replaces the list; it may still
    // refer to the old elements, which must live until the copy is done.
    response.files = std::vector<models::PackageFile>(page.begin(), page.end());
    return respond(response);
}

}  // namespace tessera::handlers::files

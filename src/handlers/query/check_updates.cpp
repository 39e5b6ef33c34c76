#include "handlers/query/check_updates.hpp"

#include "alpm/handle.hpp"
#include "db/sync_status.hpp"
#include "handlers/respond.hpp"
#include "models/package.hpp"

namespace tessera::handlers::query {

namespace {

// The sync databases libalpm can read, in registration order. Asked once:
// libalpm retries a database that failed to load on every later lookup.
std::vector<alpm_db_t*> readable_sync_dbs(const alpm::Handle& handle,
                                          std::vector<std::string>& warnings) {
    std::vector<alpm_db_t*> dbs;
    for (alpm_db_t* db : handle.sync_dbs()) {
        if (auto usable = db::check_db_usable(handle, db); !usable) {
            warnings.push_back(std::move(usable.error().message));
            continue;
        }
        // alpm_db_get_pkgcache clears libalpm's error first, so an error after
        // it is this load's; an empty database loads as an empty list.
        if (alpm_db_get_pkgcache(db) == nullptr && alpm_errno(handle.get()) != ALPM_ERR_OK) {
            warnings.push_back(db::unreadable_db_warning(db, alpm::last_error(handle)));
            continue;
        }
        dbs.push_back(db);
    }
    return dbs;
}

}  // namespace

models::UpdatesResponse pending_updates(const alpm::Handle& handle) {
    models::UpdatesResponse response;
    auto sync_dbs = readable_sync_dbs(handle, response.warnings);
    for (alpm_pkg_t* local :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        const char* name = alpm_pkg_get_name(local);
        for (alpm_db_t* db : sync_dbs) {
            alpm_pkg_t* sync = alpm_db_get_pkg(db, name);
            if (sync == nullptr) continue;
            // Only the first repository that has the name decides.
            if (alpm_pkg_vercmp(alpm_pkg_get_version(sync), alpm_pkg_get_version(local)) > 0) {
                response.updates.push_back(models::UpdateInfo{
                    .name = name,
                    .current_version = alpm_pkg_get_version(local),
                    .new_version = alpm_pkg_get_version(sync),
                    .download_size = alpm_pkg_download_size(sync),
                    .current_size = alpm_pkg_get_isize(local),
                    .new_size = alpm_pkg_get_isize(sync),
                    .repository = alpm_db_get_name(db),
                });
            }
            break;
        }
    }
    return response;
}

util::Status check_updates(const Context& context, const NoParams&) {
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    return respond(pending_updates(handle));
}

}  // namespace tessera::handlers::query

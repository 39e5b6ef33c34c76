#include "db/pending_updates.hpp"

#include "alpm/handle.hpp"
#include "alpm/version.hpp"
#include "db/local_entries.hpp"
#include "models/package.hpp"

namespace tessera::db {

util::Result<models::UpdatesResponse> pending_updates(const alpm::Handle& handle,
                                                      Repositories& read) {
    models::UpdatesResponse response;
    response.warnings = read.warnings;
    response.refreshed_at = read.refreshed_at;
    // The local database's entry names hold names and versions; only the
    // packages with an upgrade have their description read (the installed
    // size). libalpm lists no packages for a directory it cannot read.
    std::string local_dir = handle.setup().local_db_path();
    auto installed = read_local_entries(local_dir);
    if (!installed) return response;
    for (const LocalEntry& local : *installed) {
        // Only the first repository that has the name decides.
        auto found = read.repos.find_first(local.name);
        if (!found) continue;
        const auto& [repo, sync] = *found;
        if (alpm::compare_versions(sync.version(), local.version) <= 0) continue;
        // Read here, not by libalpm: the one file it would read is checked.
        TRY(handle.check_local_entry(local.directory, "desc"));
        bool ignored = should_ignore(handle, sync);
        response.total_ignored += ignored ? 1 : 0;
        response.updates.push_back(models::UpdateInfo{
            .name = local.name,
            .current_version = local.version,
            .new_version = std::string(sync.version()),
            .download_size = download_size(handle, sync),
            .current_size = local_installed_size(local_dir, local),
            .new_size = sync.number(NumberField::ISize),
            .repository = repo->name,
            .ignored = ignored,
        });
    }
    return response;
}

}  // namespace tessera::db

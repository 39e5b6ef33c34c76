#include "handlers/query/check_updates.hpp"

#include <cerrno>

#include "alpm/handle.hpp"
#include "alpm/log_capture.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "db/local_entries.hpp"
#include "handlers/respond.hpp"
#include "models/package.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/state_dir.hpp"

namespace tessera::handlers::query {

models::UpdatesResponse pending_updates(const alpm::Handle& handle, db::Repositories& read) {
    models::UpdatesResponse response;
    response.warnings = read.warnings;
    response.refreshed_at = read.refreshed_at;
    // The local database's entry names hold names and versions; only the
    // packages with an upgrade have their description read (the installed
    // size). libalpm lists no packages for a directory it cannot read.
    std::string local_dir = std::string(alpm_option_get_dbpath(handle.get())) + "local";
    auto installed = db::read_local_entries(local_dir);
    if (!installed) return response;
    for (const db::LocalEntry& local : *installed) {
        // Only the first repository that has the name decides.
        auto found = read.repos.find_first(local.name);
        if (!found) continue;
        const auto& [repo, sync] = *found;
        if (alpm_pkg_vercmp(sync.version().data(), local.version.c_str()) <= 0) continue;
        bool ignored = db::should_ignore(handle, sync);
        response.total_ignored += ignored ? 1 : 0;
        response.updates.push_back(models::UpdateInfo{
            .name = local.name,
            .current_version = local.version,
            .new_version = std::string(sync.version()),
            .download_size = db::download_size(handle, sync),
            .current_size = db::local_installed_size(local_dir, local),
            .new_size = sync.number(db::NumberField::ISize),
            .repository = repo->name,
            .ignored = ignored,
        });
    }
    return response;
}

namespace {

// A refresh that cannot write the private copy fails saying so, not only
// with the call that was refused.
util::Error refresh_failure(util::Error cause) {
    if (cause.code != EACCES && cause.code != EPERM && cause.code != EROFS) return cause;
    return util::make_error(
        "Failed to refresh the sync databases: the private copy cannot be written here "
        "(check-updates --refresh needs root)",
        std::move(cause));
}

}  // namespace

util::Status check_updates(const Context& context, const CheckUpdatesParams& params) {
    const util::Sysroot& sysroot = context.sysroot;
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    std::vector<std::string> warnings;
    // The backend's ignore list marks updates as a scheduled upgrade would
    // hold them back; a configuration that cannot be read marks none.
    std::vector<std::string> ignored;
    if (auto stored = config::AppConfig::load(sysroot)) {
        ignored = std::move(stored->ignored_packages);
    } else {
        warnings.push_back("the backend's ignore list was not read: " +
                           util::one_line(stored.error()));
    }

    util::Fd run_lock;
    std::optional<alpm::Handle> handle;
    std::string source = "system";
    if (params.refresh) {
        // The scheduled runs' rules: one refresh of the shared copy at a time.
        auto lock = transaction::take_run_lock(
            sysroot, "Failed to refresh the sync databases: a scheduled run or an action holds");
        if (!lock) return std::unexpected(refresh_failure(std::move(lock.error())));
        run_lock = std::move(*lock);
        auto refreshed = transaction::refresh_private_copy(sysroot, conf, ignored);
        if (!refreshed) return std::unexpected(refresh_failure(std::move(refreshed.error())));
        handle.emplace(std::move(*refreshed));
        source = "refreshed";
    } else if (params.refreshed) {
        if (auto copy = transaction::open_private_copy(sysroot, conf, ignored)) {
            handle.emplace(std::move(*copy));
            source = "refreshed";
        } else {
            warnings.push_back("answered from the system's sync databases: " +
                               util::one_line(copy.error()));
        }
    }
    if (!handle) {
        TRY_ASSIGN(alpm::Handle system, alpm::get_handle(sysroot, conf));
        alpm::add_ignored_packages(system, ignored);
        handle.emplace(std::move(system));
    }
    db::IndexOptions options = sync_index_options(context);
    if (source == "refreshed") options.directory = transaction::CHECK_DB_INDEX_DIR;
    db::Repositories read = db::read_repositories(*handle, sysroot, options);
    models::UpdatesResponse response = pending_updates(*handle, read);
    response.source = source;
    response.warnings.insert(response.warnings.begin(), warnings.begin(), warnings.end());
    return respond(response);
}

}  // namespace tessera::handlers::query

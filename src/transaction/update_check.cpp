/*
 * Answers which upgrades are pending, from either the system's sync databases or a private copy of
 * them. Each source ends in the same `handle`, with the backend's ignore list applied, and from
 * there one path indexes the repositories and computes the response. A failed refresh ends the
 * call with an error, while an unusable existing copy only adds a warning and falls back to the
 * system's databases. `from_copy` records which one was used and decides both the index directory
 * and the reported source.
 */
#include "transaction/update_check.hpp"

#include <cerrno>
#include <optional>

#include "alpm/handle.hpp"
#include "alpm/log_capture.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "config/paths.hpp"
#include "db/pending_updates.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/state_dir.hpp"

namespace tessera::transaction {

namespace {

// A refresh that cannot write the private copy fails saying so, not only
// with the call that was refused.
util::Error refresh_failure(util::Error cause) {
    // Only refusals to write get the added hint: EROFS from a read-only mount does, while ENOSPC
    // passes through unchanged. make_error keeps the cause's code, so callers can still test it.
    if (cause.code != EACCES && cause.code != EPERM && cause.code != EROFS) return cause;
    return util::make_error(
        "Failed to refresh the sync databases: the private copy cannot be written here "
        "(check-updates --refresh needs root)",
        std::move(cause));
}

}  // namespace

util::Result<models::UpdatesResponse> check_updates(const util::Sysroot& sysroot,
                                                    db::IndexOptions index, UpdateSource source) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    std::vector<std::string> warnings;
    // The backend's ignore list marks updates as a scheduled upgrade would
    // hold them back; a configuration that cannot be read marks none.
    std::vector<std::string> ignored;
    if (auto stored = config::AppConfig::load(sysroot)) {
        // Stays empty when the configuration fails to load, so the check goes on with
        // pacman.conf's own ignore settings.
        ignored = std::move(stored->ignored_packages);
    } else {
        warnings.push_back("the backend's ignore list was not read: " +
                           util::one_line(stored.error()));
    }

    // Declared at function scope and before `handle`: the lock taken for a refresh lasts until the
    // answer is computed, and is released after the handle is destroyed.
    util::Fd run_lock;
    std::optional<alpm::Handle> handle;
    bool from_copy = false;
    if (source == UpdateSource::Refresh) {
        // The scheduled runs' rules: one refresh of the shared copy at a time.
        auto lock = take_run_lock(
            sysroot, "Failed to refresh the sync databases: a scheduled run or an action holds");
        if (!lock) return std::unexpected(refresh_failure(std::move(lock.error())));
        run_lock = std::move(*lock);
        auto refreshed = refresh_private_copy(sysroot, conf, ignored);
        if (!refreshed) return std::unexpected(refresh_failure(std::move(refreshed.error())));
        handle.emplace(std::move(*refreshed));
        from_copy = true;
    } else if (source == UpdateSource::Refreshed) {
        if (auto copy = open_private_copy(sysroot, conf, ignored)) {
            handle.emplace(std::move(*copy));
            from_copy = true;
        } else {
            warnings.push_back("answered from the system's sync databases: " +
                               util::one_line(copy.error()));
        }
    }
    // Reached for UpdateSource::System and for a private copy that could not be opened.
    if (!handle) {
        TRY_ASSIGN(alpm::Handle system,
                   alpm::get_handle(sysroot, conf, {.local_check = alpm::LocalCheck::WhenRead}));
        // The private copy's functions take the list as an argument; here it has to be added by
        // hand, before the updates are computed.
        system.add_ignored_packages(ignored);
        handle.emplace(std::move(system));
    }
    // Must precede read_repositories, so that the private copy's index is kept apart from the one
    // the caller chose for the system's databases.
    if (from_copy) index.directory = config::CHECK_INDEX_DIR;
    db::Repositories read = db::read_repositories(*handle, sysroot, index);
    TRY_ASSIGN(models::UpdatesResponse response, db::pending_updates(*handle, read));
    response.source = from_copy ? "refreshed" : "system";
    // Put in front, so that a note on the fallback or the ignore list comes before the warnings of
    // the computation itself.
    response.warnings.insert(response.warnings.begin(), warnings.begin(), warnings.end());
    return response;
}

}  // namespace tessera::transaction

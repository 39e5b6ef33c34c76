/*
 * Keeps a second database directory for libalpm, with sync databases of its own and a link to the
 * system's local database, so that upgrades can be computed without touching the system's copy.
 * refresh_private_copy prepares the directory and downloads into it; the two open functions use
 * what an earlier refresh left and download nothing. All three return a handle whose database path
 * is that directory.
 */
#include "transaction/private_sync.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cerrno>

#include "alpm/log_capture.hpp"
#include "config/paths.hpp"
#include "transaction/state_dir.hpp"
#include "util/in_root.hpp"

namespace tessera::transaction {

namespace {

// The private database directory with its link to the system's local
// database, made or mended; its path on this machine.
util::Result<std::string> prepare_check_db(const util::Sysroot& sysroot,
                                           const alpm::PacmanConf& conf) {
    std::string dir = util::under(sysroot, config::CHECK_DB.path());
    std::string failure = fmt::format("Failed to prepare the private database directory {}", dir);
    auto fail = [&](util::Error cause) {
        return std::unexpected(util::make_error(failure, std::move(cause)));
    };
    // The descriptor is not used again; the call is there so that sync/ exists before libalpm
    // needs it.
    TRY_ASSIGN(util::Fd sync,
               open_state_dir(sysroot, config::CHECK_DB.name + std::string("/sync")));
    TRY_ASSIGN(util::Fd checkdb, open_state_dir(sysroot, config::CHECK_DB.name));
    auto system_db = util::resolve_in_root(sysroot, *conf.db_path + "/");
    if (!system_db) return fail(system_db.error());
    // "local" is appended with no separator, so the resolved path has to keep the slash it was
    // given above.
    std::string target = *system_db + "local";
    std::string current(4096, '\0');
    ssize_t n = ::readlinkat(checkdb.get(), "local", current.data(), current.size());
    // readlinkat returns the length and adds no terminating zero, so just the first n bytes are
    // compared. A link that is already right is left alone.
    if (n < 0 || current.substr(0, static_cast<size_t>(n)) != target) {
        // EINVAL means that "local" exists but is no link. ENOENT, nothing there yet, goes
        // straight on to making the link.
        if (n >= 0 || errno == EINVAL) {
            // A link elsewhere, or a file: replaced; a directory is refused.
            if (::unlinkat(checkdb.get(), "local", 0) != 0) return fail(util::errno_error(errno));
        } else if (errno != ENOENT) {
            return fail(util::errno_error(errno));
        }
        if (::symlinkat(target.c_str(), checkdb.get(), "local") != 0)
            return fail(util::errno_error(errno));
    }
    auto resolved = util::resolve_in_root(sysroot, config::CHECK_DB.path() + "/");
    if (!resolved) return fail(resolved.error());
    return *resolved;
}

}  // namespace

util::Result<alpm::Handle> refresh_private_copy(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf,
                                                const std::vector<std::string>& ignored) {
    TRY_ASSIGN(std::string dir, prepare_check_db(sysroot, conf));
    TRY_ASSIGN(
        alpm::Handle handle,
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Register, .db_path = dir}));
    handle.add_ignored_packages(ignored);
    // Set up before the update, so that the errors libalpm logs while downloading can be added to
    // the causes below.
    alpm::LogCapture log(handle, ALPM_LOG_ERROR);
    // The 0 means no forced download, so a database that is already current is not fetched again.
    // libalpm answers 1 when all are current, which is a success too; only a negative result is an
    // error.
    if (alpm_db_update(handle.get(), const_cast<alpm_list_t*>(alpm_get_syncdbs(handle.get())), 0) <
        0) {
        util::Error error = util::make_error("Failed to refresh the sync databases",
                                             std::string(alpm::last_error(handle)));
        for (const auto& message : log.messages()) error.causes.push_back(message);
        // Each registered database is listed with its servers, whether or not it was the one that
        // failed, or with "none" if it has no server.
        for (alpm_db_t* db : handle.sync_dbs()) {
            std::string servers;
            for (const char* server : alpm::BorrowedList<const char>(alpm_db_get_servers(db)))
                servers += (servers.empty() ? "" : ", ") + std::string(server);
            error.causes.push_back(fmt::format("servers of '{}': {}", alpm_db_get_name(db),
                                               servers.empty() ? "none" : servers));
        }
        return std::unexpected(std::move(error));
    }
    return handle;
}

// Tells a directory that does not exist (an empty optional) from one that cannot be opened (an
// error). Unlike open_private_copy it does not check that each repository has its database there.
util::Result<std::optional<alpm::Handle>> open_private_dir(const util::Sysroot& sysroot,
                                                           const alpm::PacmanConf& conf) {
    TRY_ASSIGN(std::string dir, util::resolve_in_root(sysroot, config::CHECK_DB.path() + "/"));
    if (::access(dir.c_str(), F_OK) != 0) return std::nullopt;
    TRY_ASSIGN(
        alpm::Handle handle,
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Register, .db_path = dir}));
    return std::optional<alpm::Handle>(std::move(handle));
}

util::Result<alpm::Handle> open_private_copy(const util::Sysroot& sysroot,
                                             const alpm::PacmanConf& conf,
                                             const std::vector<std::string>& ignored) {
    TRY_ASSIGN(std::string dir, util::resolve_in_root(sysroot, config::CHECK_DB.path() + "/"));
    std::vector<std::string> absent;
    for (const auto& repo : conf.repos) {
        // For a repository "core" this looks for sync/core.db in the private directory.
        if (::access((dir + "sync/" + repo.name + ".db").c_str(), F_OK) != 0)
            absent.push_back(repo.name);
    }
    // With two repositories, both files absent means no refresh has been made, and one absent
    // means the copy does not match pacman.conf. With no repositories neither check applies and
    // the handle is opened.
    if (!conf.repos.empty() && absent.size() == conf.repos.size())
        return util::failure("there is no refreshed copy of the sync databases yet");
    if (!absent.empty()) {
        return util::failure(
            fmt::format("the refreshed copy of the sync databases has no database of '{}': it was "
                        "refreshed from other repositories than pacman.conf names now",
                        fmt::join(absent, "', '")));
    }
    TRY_ASSIGN(
        alpm::Handle handle,
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Register, .db_path = dir}));
    handle.add_ignored_packages(ignored);
    return handle;
}

}  // namespace tessera::transaction

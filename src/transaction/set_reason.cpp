/*
 * Sets the install reason of installed packages by running pacman -D on those whose recorded
 * reason differs. Names and configuration are checked first, then a real run takes the lock, and
 * the local database is read after that, so the list handed to pacman is worked out under the
 * lock. A pacman that exits with a failure still gives a response, with status Failed; a bad name,
 * a refused lock or a package that is not installed gives an error.
 */
#include "transaction/set_reason.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "alpm/reason.hpp"
#include "transaction/invocation.hpp"
#include "transaction/package_action.hpp"
#include "util/package_name.hpp"

namespace tessera::transaction {

util::Result<models::SetReasonResponse> run_set_reason(const util::Sysroot& sysroot,
                                                       const std::string& pacman,
                                                       const SetReasonRequest& request) {
    for (const auto& name : request.names) TRY(util::check_package_name(name));
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // Declared outside the branch so that the lock lasts until the function returns, past the
    // pacman run; a dry run leaves it empty.
    util::Fd run_lock;
    if (!request.dry_run) {
        TRY_ASSIGN(run_lock, lock_for_action(sysroot, conf, "set-reason"));
    }
    models::SetReasonResponse response;
    response.reason = request.reason;
    response.dry_run = request.dry_run;
    if (request.dry_run) response.refused_now = pacman_lock_held(sysroot, conf);
    // Filled in the block below, whose end destroys the libalpm handle before pacman is started.
    std::vector<std::string> changing;
    {
        // libalpm reads the entries' desc files only; they are checked.
        TRY_ASSIGN(alpm::Handle handle,
                   alpm::get_handle(sysroot, conf,
                                    {.sync_dbs = alpm::SyncDbs::Skip,
                                     .db_path = std::nullopt,
                                     .local_check = alpm::LocalCheck::DescAtOpen}));
        for (const auto& name : request.names) {
            alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), name.c_str());
            if (pkg == nullptr) {
                // pacman has not run yet, so one missing name also leaves the names before it as
                // they were.
                return std::unexpected(util::make_error(
                    fmt::format("Failed to set-reason: package '{}' is not installed", name),
                    "nothing was changed"));
            }
            std::string now = alpm::reason_to_string(alpm_pkg_get_reason(pkg));
            // Asked for "explicit", a package recorded as "dependency" goes into `changing`, once
            // even if it is named twice.
            if (now == request.reason) {
                response.unchanged.push_back(name);
            } else if (std::ranges::find(changing, name) == changing.end()) {
                changing.push_back(name);
                response.packages.push_back({name, now, request.reason});
            }
        }
    }
    response.status =
        changing.empty() ? models::ActionStatus::NothingToDo : models::ActionStatus::Possible;
    if (request.dry_run || changing.empty()) return response;
    // The names come from `changing`, not from the request, so packages that already have the
    // reason are not passed on.
    TRY_ASSIGN(auto ran,
               run_pacman(sysroot,
                          PacmanCall{.program = pacman,
                                     .options = {"-D", request.reason == "explicit" ? "--asexplicit"
                                                                                    : "--asdeps"},
                                     .targets = changing,
                                     .progress_fd = std::nullopt,
                                     .totals = {},
                                     .known_warnings = {},
                                     .time_limit = DEFAULT_PACMAN_TIME_LIMIT}));
    response.pacman_exit_status = ran.exit_code;
    if (ran.exit_code == 0) {
        response.status = models::ActionStatus::Done;
    } else {
        response.status = models::ActionStatus::Failed;
        response.pacman_output = std::move(ran.output_tail);
        response.error = fmt::format("pacman -D failed with exit status {}", ran.exit_code);
    }
    return response;
}

}  // namespace tessera::transaction

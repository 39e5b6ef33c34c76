/*
 * Runs pacman -Fy while holding the run lock and tells which databases it changed by comparing the
 * identity of each .files file before and after.
 */
#include "transaction/files_refresh.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "db/sync_index.hpp"
#include "transaction/invocation.hpp"
#include "transaction/state_dir.hpp"

namespace tessera::transaction {

util::Result<models::RefreshFilesResponse> refresh_files(const util::Sysroot& sysroot,
                                                         const std::string& pacman) {
    constexpr const char* WHAT = "refresh the file lists";
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    // Held until the function returns. Taken before the check of pacman's own lock, so that no
    // other holder of the run lock can start pacman between that check and the run below.
    TRY_ASSIGN(util::Fd run_lock,
               take_run_lock(sysroot, fmt::format("Failed to {}: a scheduled run or another "
                                                  "action holds",
                                                  WHAT)));
    TRY(refuse_while_locked(sysroot, conf, WHAT));

    std::vector<std::pair<std::string, std::string>> files;  // repository, its .files path
    {
        // The block closes the handle before pacman starts; only the names and paths copied into
        // strings outlive it.
        TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot, conf));
        std::string sync_dir = std::string(alpm_option_get_dbpath(handle.get())) + "sync/";
        for (alpm_db_t* db : handle.sync_dbs()) {
            std::string name = alpm_db_get_name(db);
            files.emplace_back(name, sync_dir + name + ".files");
        }
    }
    // before[i] belongs to files[i], so neither vector may be reordered or filtered before the
    // comparison at the end.
    std::vector<db::FileIdentity> before;
    before.reserve(files.size());
    for (const auto& [name, path] : files) before.push_back(db::identity_of(path));

    PacmanCall call;
    call.program = pacman;
    call.options = {"-Fy", "--noconfirm", "--noprogressbar"};
    TRY_ASSIGN(PacmanOutcome ran, run_pacman(sysroot, call));
    // Judged by how pacman ended: an "error:" line with exit status 0 does not stop here.
    if (auto failure = pacman_failure(call, ran))
        return std::unexpected(util::make_error(*failure, ran.last_line));
    models::RefreshFilesResponse response;
    response.success = true;
    for (size_t i = 0; i < files.size(); ++i) {
        bool changed = db::identity_of(files[i].second) != before[i];
        (changed ? response.changed : response.unchanged).push_back(files[i].first);
    }
    return response;
}

}  // namespace tessera::transaction

/*
 * Runs pacman and finds out what it did by comparing the system before and after, not by trusting
 * its output. run_transaction takes the installed versions, the configuration files and the size
 * of pacman's log, starts pacman, and reads them again; run_upgrade only fixes the options and
 * hands over to it.
 */
#include "transaction/pacman_run.hpp"

#include <algorithm>
#include <utility>

#include "alpm/handle.hpp"
#include "log/transactions_by_id.hpp"
#include "system/config_files.hpp"

namespace tessera::transaction {

namespace {

// The configuration files pacman left, as config-files finds them; nullopt
// when the local database cannot be read.
std::optional<models::ConfigFilesResponse> config_files(const util::Sysroot& sysroot,
                                                        const alpm::PacmanConf& conf) {
    auto handle =
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt});
    // The failure is dropped on purpose: without this list the transaction still runs and its
    // record just names no configuration files.
    if (!handle) return std::nullopt;
    return system::find_config_files(sysroot, conf, *handle);
}

// What is in `after` and not, unchanged, in `before`.
std::vector<models::ConfigFile> new_config_files(
    const std::optional<models::ConfigFilesResponse>& before,
    std::optional<models::ConfigFilesResponse> after) {
    // Unknown before: nothing can be said to be new.
    if (!before || !after) return {};
    std::vector<models::ConfigFile> created;
    for (auto& file : after->files) {
        // Path, time and size must all agree. A .pacnew that was there before but has been written
        // again with a new time therefore counts as new.
        bool kept = std::any_of(before->files.begin(), before->files.end(), [&](const auto& old) {
            return old.path == file.path && old.modified == file.modified && old.size == file.size;
        });
        if (!kept) created.push_back(std::move(file));
    }
    return created;
}

}  // namespace

util::Result<PacmanRun> run_transaction(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                        PacmanCall call, const std::vector<std::string>& ignored) {
    for (const auto& name : ignored) {
        call.options.push_back("--ignore");
        call.options.push_back(name);
    }
    // These three must be read before pacman starts, as they are what its changes are measured
    // against.
    auto versions_before = installed_versions(sysroot, conf);
    auto config_before = config_files(sysroot, conf);
    auto log_before = log::pacman_log_size(sysroot, conf);
    TRY_ASSIGN(PacmanOutcome outcome, run_pacman(sysroot, call));
    PacmanRun ran;
    ran.transaction_id = log::transaction_made_since(sysroot, conf, log_before);
    ran.changes = version_changes(versions_before, installed_versions(sysroot, conf));
    ran.config_files = new_config_files(config_before, config_files(sysroot, conf));
    ran.error = pacman_failure(call, outcome);
    // A failure outranks printed errors: an "error:" line gives DoneWithErrors only when
    // pacman_failure found nothing.
    ran.result = ran.error               ? models::ActionStatus::Failed
                 : outcome.printed_error ? models::ActionStatus::DoneWithErrors
                                         : models::ActionStatus::Done;
    // Moved last, since the lines above still read `outcome`.
    ran.outcome = std::move(outcome);
    return ran;
}

std::vector<std::string> upgrade_options() { return {"-Syu", "--noconfirm", "--noprogressbar"}; }

util::Result<PacmanRun> run_upgrade(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                    PacmanCall call, const std::vector<std::string>& ignored) {
    // Replaces whatever the caller set. It has to come before run_transaction, which appends the
    // --ignore options to this list.
    call.options = upgrade_options();
    call.targets.clear();
    return run_transaction(sysroot, conf, std::move(call), ignored);
}

}  // namespace tessera::transaction

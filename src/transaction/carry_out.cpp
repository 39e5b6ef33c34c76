/*
 * Reads the installed versions and the config files before and after one run of pacman and takes
 * the differences as what the run did. How pacman ended and whether it printed an error then
 * decide the result. A pacman that failed is still a successful return, with its reason in
 * `error`.
 */
#include "transaction/carry_out.hpp"

#include <algorithm>

#include "db/config_files.hpp"

namespace tessera::transaction {

namespace {

// What is in `after` and not, unchanged, in `before`.
std::vector<models::ConfigFile> new_config_files(
    const util::Result<models::ConfigFilesResponse>& before,
    util::Result<models::ConfigFilesResponse> after) {
    // Unknown before: nothing can be said to be new.
    if (!before || !after) return {};
    std::vector<models::ConfigFile> created;
    for (auto& file : after->files) {
        // A file rewritten in place keeps its path, so time and size count too: the same path with
        // 120 bytes before and 150 after is new.
        bool kept = std::any_of(before->files.begin(), before->files.end(), [&](const auto& old) {
            return old.path == file.path && old.modified == file.modified && old.size == file.size;
        });
        if (!kept) created.push_back(std::move(file));
    }
    return created;
}

}  // namespace

const char* run_result_name(RunResult result) {
    switch (result) {
        case RunResult::Done:
            return "done";
        case RunResult::DoneWithErrors:
            return "done_with_errors";
        case RunResult::Failed:
            return "failed";
    }
    return "";
}

util::Result<CarriedOut> carry_out(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                   const PacmanCall& call) {
    auto versions_before = installed_versions(sysroot, conf);
    auto config_before = db::find_config_files(sysroot, conf);
    TRY_ASSIGN(PacmanOutcome ran, run_pacman(sysroot, call));
    CarriedOut done;
    // Read again even when pacman failed, since a run stopped halfway may already have changed
    // packages.
    done.changes = version_changes(versions_before, installed_versions(sysroot, conf));
    done.config_files = new_config_files(config_before, db::find_config_files(sysroot, conf));
    done.error = pacman_failure(call, ran);
    // `error` goes first: a run that printed an error and exited 1 is Failed, not DoneWithErrors.
    done.result = done.error          ? RunResult::Failed
                  : ran.printed_error ? RunResult::DoneWithErrors
                                      : RunResult::Done;
    // Moved from last, as the lines above still read `ran`.
    done.pacman = std::move(ran);
    return done;
}

}  // namespace tessera::transaction

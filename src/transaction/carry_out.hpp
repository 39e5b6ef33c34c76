#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "models/config_files.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// How a run of pacman ended, for a record's status.
enum class RunResult {
    Done,            // exited 0 and printed no error
    DoneWithErrors,  // exited 0 but printed an "error:" line (a hook or a scriptlet failed)
    Failed,          // did not exit 0, or was stopped
};

// "done", "done_with_errors" or "failed".
const char* run_result_name(RunResult result);

struct CarriedOut {
    PacmanOutcome pacman;
    RunResult result = RunResult::Failed;
    std::optional<std::string> error;    // why it failed (pacman_failure); null otherwise
    std::vector<VersionChange> changes;  // from the local database before and after
    // The .pacnew, .pacsave and .pacorig files that are new or rewritten
    // since before pacman ran, as config-files reports them.
    std::vector<models::ConfigFile> config_files;
};

// Runs pacman for a transaction and says what it did. The part of every
// action and scheduled upgrade that changes the system; fails only when
// pacman cannot be started.
util::Result<CarriedOut> carry_out(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                   const PacmanCall& call);

}  // namespace tessera::transaction

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "models/config_files.hpp"
#include "models/status.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// What one pacman transaction did: pacman's outcome, how it ended, the
// changes of the local database from before it ran to after, the
// configuration files it wrote, and the id (as history gives it) of the
// transaction it logged, if any.
struct PacmanRun {
    PacmanOutcome outcome;
    // Done (exited 0, printed no error), DoneWithErrors (exited 0 but printed
    // an "error:" line: a hook or a scriptlet failed) or Failed (did not exit
    // 0, or was stopped).
    models::ActionStatus result = models::ActionStatus::Failed;
    std::optional<std::string> error;  // why it failed (pacman_failure); null otherwise
    std::vector<VersionChange> changes;
    // The .pacnew, .pacsave and .pacorig files that are new or rewritten
    // since before pacman ran, as config-files reports them.
    std::vector<models::ConfigFile> config_files;
    std::optional<std::string> transaction_id;
};

// Runs `call` with each of `ignored` added as --ignore, and compares the
// installed versions and the configuration files before and after. The
// part of every action and scheduled upgrade that changes the system. The
// caller has refused a locked database already; fails only when pacman
// cannot be started.
util::Result<PacmanRun> run_transaction(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                        PacmanCall call, const std::vector<std::string>& ignored);

// The full upgrade both the upgrade action and the scheduled runs make:
// `call` with the options `pacman -Syu --noconfirm --noprogressbar` and the
// backend's ignored names.
util::Result<PacmanRun> run_upgrade(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                    PacmanCall call, const std::vector<std::string>& ignored);

// The pacman options of the full upgrade, as run_upgrade passes them.
std::vector<std::string> upgrade_options();

}  // namespace tessera::transaction

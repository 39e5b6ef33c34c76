#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "transaction/installed.hpp"
#include "transaction/invocation.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// What one pacman transaction did: pacman's outcome, the changes of the
// local database from before it ran to after, and the id (as history gives
// it) of the transaction it logged, if any.
struct PacmanRun {
    PacmanOutcome outcome;
    std::vector<VersionChange> changes;
    std::optional<std::string> transaction_id;
};

// Runs `call` with each of `ignored` added as --ignore, and compares the
// installed versions before and after. The caller has refused a locked
// database already.
util::Result<PacmanRun> run_transaction(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                        PacmanCall call, const std::vector<std::string>& ignored);

// The full upgrade both the upgrade action and the scheduled runs make:
// `pacman -Syu --noconfirm --noprogressbar` with the backend's ignored names.
util::Result<PacmanRun> run_upgrade(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                    const std::string& pacman,
                                    const std::vector<std::string>& ignored,
                                    util::LineCallback on_line, bool english);

// The pacman options of the full upgrade, as run_upgrade passes them.
std::vector<std::string> upgrade_options();

}  // namespace tessera::transaction

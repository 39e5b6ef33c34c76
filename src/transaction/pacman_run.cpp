#include "transaction/pacman_run.hpp"

#include <utility>

#include "log/transactions_by_id.hpp"

namespace tessera::transaction {

util::Result<PacmanRun> run_transaction(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                        PacmanCall call, const std::vector<std::string>& ignored) {
    for (const auto& name : ignored) {
        call.options.push_back("--ignore");
        call.options.push_back(name);
    }
    auto before = installed_versions(sysroot, conf);
    auto log_before = log::pacman_log_size(sysroot, conf);
    TRY_ASSIGN(PacmanOutcome outcome, run_pacman(sysroot, call));
    return PacmanRun{std::move(outcome), version_changes(before, installed_versions(sysroot, conf)),
                     log::transaction_made_since(sysroot, conf, log_before)};
}

std::vector<std::string> upgrade_options() { return {"-Syu", "--noconfirm", "--noprogressbar"}; }

util::Result<PacmanRun> run_upgrade(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                    const std::string& pacman,
                                    const std::vector<std::string>& ignored,
                                    util::LineCallback on_line, bool english) {
    return run_transaction(sysroot, conf,
                           PacmanCall{.program = pacman,
                                      .options = upgrade_options(),
                                      .targets = {},
                                      .on_line = std::move(on_line),
                                      .english = english},
                           ignored);
}

}  // namespace tessera::transaction

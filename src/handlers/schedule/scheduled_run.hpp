#pragma once

#include "handlers/context.hpp"
#include "transaction/state_dir.hpp"
#include "util/error.hpp"

namespace tessera::handlers::schedule {

using transaction::CHECK_DB_PATH;
using transaction::STATE_DIR;
inline constexpr const char* LAST_RUN_PATH = "/var/lib/tessera/last-run.json";

// Does one run by the stored ScheduleConfig: nothing when runs are switched
// off; otherwise refreshes the sync databases into a private directory
// (never the system's), finds the pending upgrades and which are held back,
// and in upgrade mode runs `pacman -Syu` unless more packages would change
// than max_packages allows. Saves the record as the last run and prints it;
// a failed run saves its record too and fails the command.
util::Status scheduled_run(const Context& context, const NoParams& params);

// Prints the saved record of the last run, or one whose status is "never".
util::Status last_run(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::schedule

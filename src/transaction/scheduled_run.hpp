#pragma once

#include <string>

#include "models/scheduled_run.hpp"
#include "transaction/state_dir.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// What a scheduled run needs besides the stored configuration.
struct RunSettings {
    util::Sysroot sysroot;
    std::string pacman;  // the program run for the upgrade
    // The setting TESSERA_PACMAN_TIMEOUT as given ("": the default),
    // checked by pacman_time_limit before pacman runs.
    std::string pacman_timeout;
    std::string news_url;  // the feed read before anything is done
    bool use_index = true;
};

// Does one run by the stored ScheduleConfig: nothing when runs are switched
// off; otherwise reads the news, refreshes the sync databases into a private
// directory (never the system's), finds the pending upgrades and which are
// held back, and in upgrade mode runs run_upgrade unless news asks for
// manual intervention or more packages would change than max_packages
// allows. Saves the record as the last run and returns it; a failed run
// saves its record too and fails.
util::Result<models::ScheduledRunResponse> scheduled_run(const RunSettings& settings);

// The saved record of the last run, or one whose status is "never".
util::Result<models::ScheduledRunResponse> read_last_run(const util::Sysroot& sysroot);

}  // namespace tessera::transaction

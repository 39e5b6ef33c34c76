#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/config_files.hpp"
#include "models/json.hpp"
#include "models/news.hpp"
#include "models/package.hpp"
#include "models/status.hpp"

namespace tessera::models {

struct UpgradedPackage {
    std::string name;
    std::optional<std::string> old_version;  // null for a package the upgrade newly installed
    std::string new_version;
};
TESSERA_JSON_RECORD(UpgradedPackage, name, old_version, new_version)

// What one scheduled run did; also the saved last-run record.
struct ScheduledRunResponse {
    RunStatus status = RunStatus::Never;
    std::optional<std::string> started;  // ISO 8601 UTC
    std::optional<std::string> finished;
    std::optional<std::string> mode;     // "check" or "upgrade"
    std::vector<UpdateInfo> updates;     // pending before the run
    std::vector<std::string> held_back;  // of those, ignored (ours, IgnorePkg, IgnoreGroup)
    std::vector<UpgradedPackage> upgraded;
    std::optional<int64_t> pacman_exit_status;
    // The tail of pacman's output when it failed or printed an error.
    std::optional<std::string> pacman_output;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    // News items that ask for manual intervention, published since the last
    // upgrade; in upgrade mode they hold the run.
    std::vector<NewsNotice> news;
    std::optional<std::string> pacman_signal;  // "SIGKILL" when a signal ended pacman
    bool time_limit_reached = false;           // pacman was stopped at its time limit
    // The .pacnew and .pacsave files the upgrade wrote, as config-files
    // reports them.
    std::vector<ConfigFile> config_files;
    // The id (as history gives it) of the transaction the upgrade made; null
    // when it made none, and in a saved record written before there were ids.
    std::optional<std::string> transaction_id;
};
TESSERA_JSON_RECORD(ScheduledRunResponse, status, started, finished, mode, updates, held_back,
                    upgraded, pacman_exit_status, pacman_output, error, warnings, news,
                    pacman_signal, time_limit_reached, config_files, transaction_id)

}  // namespace tessera::models

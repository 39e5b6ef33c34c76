#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessera::config {

// The programs that speak to systemd: "systemctl" and "systemd-analyze" on
// PATH unless the settings TESSERA_SYSTEMCTL and TESSERA_SYSTEMD_ANALYZE
// name others. Always run with a fixed argument vector, never a shell.
struct SystemdTools {
    std::string systemctl = "systemctl";
    std::string systemd_analyze = "systemd-analyze";
};

// Asks systemd's own calendar parser whether it accepts `text`; the error's
// cause is its complaint.
util::Status check_calendar(const SystemdTools& tools, const std::string& text);

// Runs systemctl with `args`; a failure carries its exit status and message.
util::Status run_systemctl(const SystemdTools& tools, const std::vector<std::string>& args);

struct TimerState {
    bool active = false;
    std::optional<std::string> next_run;  // ISO 8601 UTC, "2026-12-28T03:00:00Z"
};

// The timer's state as systemd reports it; inactive with no next run when
// systemctl cannot be run or fails.
TimerState timer_state(const SystemdTools& tools);

}  // namespace tessera::config

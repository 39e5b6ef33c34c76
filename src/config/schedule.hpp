#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace tessera::config {

inline constexpr const char* TIMER_UNIT = "tessera-scheduled.timer";
inline constexpr const char* TIMER_DROPIN_DIR = "/etc/systemd/system/tessera-scheduled.timer.d";
inline constexpr const char* TIMER_DROPIN_PATH =
    "/etc/systemd/system/tessera-scheduled.timer.d/schedule.conf";

// Why a schedule text cannot go into a unit file (empty, or a control
// character that could end the line and add directives of its own), or
// nothing. systemd's own parser is asked separately.
std::optional<std::string> schedule_text_problem(std::string_view text);

// The drop-in's text: it replaces the unit's OnCalendar with the schedule.
std::string compose_dropin(const ScheduleConfig& schedule);

}  // namespace tessera::config

#pragma once

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::config {

inline constexpr const char* TIMER_UNIT = "tessera-scheduled.timer";
inline constexpr const char* TIMER_DROPIN_DIR = "/etc/systemd/system/tessera-scheduled.timer.d";
inline constexpr const char* TIMER_DROPIN_PATH =
    "/etc/systemd/system/tessera-scheduled.timer.d/schedule.conf";

// Fails when a schedule text cannot go into a unit file (empty, or a control
// character that could end the line and add directives of its own); the
// error's message says why. systemd's own parser is asked separately.
util::Status check_schedule_text(std::string_view text);

// Fails ("Failed to compose timer drop-in for schedule '{}'") when the
// settings cannot make a drop-in: a caller checks before it saves anything.
util::Status check_dropin(const ScheduleConfig& schedule);

// The drop-in's text: it replaces the unit's OnCalendar with the schedule.
std::string compose_dropin(const ScheduleConfig& schedule);

// TIMER_DROPIN_DIR under the sysroot, made when missing, mode 0755; a link
// there is refused. A caller that must not save settings the drop-in cannot
// take opens it first.
util::Result<util::Fd> open_dropin_dir(const util::Sysroot& sysroot);

// Writes the drop-in for `schedule` under the sysroot, replacing the old one
// whole: the old or the new text, never a part or an empty file.
util::Status write_timer_dropin(const util::Sysroot& sysroot, const ScheduleConfig& schedule);

}  // namespace tessera::config

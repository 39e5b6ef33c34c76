#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::schedule {

// Prints one ScheduleConfigResponse line: the stored settings and the
// timer's state as systemd reports it (inactive, no next run, when systemd
// cannot be asked).
util::Status get_schedule(const Context& context, const NoParams& params);

// What set-schedule changes; an absent value keeps the stored one.
struct SetScheduleParams {
    std::optional<bool> enabled;
    std::optional<config::ScheduleMode> mode;
    std::optional<std::string> schedule;
    std::optional<uint64_t> max_packages;
};

// Validates the change (a schedule text systemd's calendar parser accepts),
// saves the configuration, writes the timer drop-in, reloads systemd and
// enables or disables the timer; prints one ScheduleSetResponse line, whose
// success is false when systemd could not be told.
util::Status set_schedule(const Context& context, const SetScheduleParams& change);

}  // namespace tessera::handlers::schedule

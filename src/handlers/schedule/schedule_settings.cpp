#include "handlers/schedule/schedule_settings.hpp"

#include <fmt/format.h>

#include "config/systemd.hpp"
#include "config/timer_dropin.hpp"
#include "config/update_lock.hpp"
#include "handlers/respond.hpp"
#include "models/config.hpp"
#include "util/text.hpp"

namespace tessera::handlers::schedule {

util::Status get_schedule(const Context& context, const NoParams&) {
    TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(context.sysroot));
    const auto& s = stored.schedule;
    auto timer = config::timer_state(context.systemd);
    return respond(models::ScheduleConfigResponse{s.enabled, std::string(config::mode_name(s.mode)),
                                                  s.schedule, s.max_packages, timer.active,
                                                  timer.next_run});
}

util::Status set_schedule(const Context& context, const SetScheduleParams& change) {
    if (change.schedule) {
        // The text goes into a unit file: a line break in it could add any
        // directive to the timer.
        auto invalid = [&](std::string cause) {
            return std::unexpected(util::make_error(
                fmt::format("Invalid schedule '{}'", util::printable(*change.schedule)),
                std::move(cause)));
        };
        if (auto checked = config::check_schedule_text(*change.schedule); !checked)
            return invalid(checked.error().message);
        if (auto accepted = config::check_calendar(context.systemd, *change.schedule); !accepted)
            return invalid(util::one_line(accepted.error()));
    }

    config::ScheduleConfig s;
    {
        // Held only while the file and the drop-in change: systemctl may take
        // long, and other writers wait for this lock.
        TRY_ASSIGN(util::Fd lock, config::lock_for_update(context.sysroot));
        TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(context.sysroot));
        auto& changed = stored.schedule;
        if (change.enabled) changed.enabled = *change.enabled;
        if (change.mode) changed.mode = *change.mode;
        if (change.schedule) changed.schedule = *change.schedule;
        if (change.max_packages) changed.max_packages = *change.max_packages;
        // A stored text edited by hand is checked too, and the drop-in's
        // directory (a link there is refused), before anything is saved: the
        // settings and the timer never disagree after a failure.
        TRY(config::check_dropin(changed));
        TRY(config::open_dropin_dir(context.sysroot));
        TRY(stored.save(context.sysroot));
        TRY(stored.apply_schedule_to_systemd(context.sysroot));
        s = changed;
    }

    const char* verb = s.enabled ? "enable" : "disable";
    for (const auto& args : {std::vector<std::string>{"daemon-reload"},
                             std::vector<std::string>{verb, "--now", config::TIMER_UNIT}}) {
        if (auto done = config::run_systemctl(context.systemd, args); !done) {
            return respond(models::ScheduleSetResponse{
                false, fmt::format("Schedule saved, but the timer was not updated: {}",
                                   util::one_line(done.error()))});
        }
    }
    return respond(models::ScheduleSetResponse{
        true, fmt::format("Schedule saved; the timer is {}", s.enabled ? "enabled" : "disabled")});
}

}  // namespace tessera::handlers::schedule

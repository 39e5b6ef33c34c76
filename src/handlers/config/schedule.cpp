/*
 * Reads and changes the schedule of the automatic runs, which lives in the application's
 * configuration and in a systemd timer. Reading joins the stored settings with the timer's live
 * state. Changing goes in a fixed order: validate, lock, load, merge, save, write to systemd, then
 * have systemctl reload and switch the timer. Errors up to the unit files fail the command, while
 * a systemctl failure is printed as an unsuccessful response.
 */
#include "handlers/config/schedule.hpp"

#include <fmt/format.h>

#include "config/schedule.hpp"
#include "config/update_lock.hpp"
#include "handlers/respond.hpp"
#include "models/config.hpp"
#include "util/text.hpp"

namespace tessera::handlers::config {

namespace cfg = tessera::config;

util::Status get_schedule(const util::Sysroot& sysroot, const cfg::SystemdTools& tools) {
    auto config = cfg::AppConfig::load(sysroot);
    if (!config) return std::unexpected(std::move(config.error()));
    const auto& s = config->schedule;
    auto timer = cfg::timer_state(tools);
    return respond(models::ScheduleConfigResponse{s.enabled, std::string(cfg::mode_name(s.mode)),
                                                  s.schedule, s.max_packages, timer.active,
                                                  timer.next_run});
}

util::Status set_schedule(const util::Sysroot& sysroot, const cfg::SystemdTools& tools,
                          const ScheduleChange& change) {
    if (change.schedule) {
        // The text goes into a unit file: a line break in it could add any
        // directive to the timer.
        auto invalid = [&](std::string cause) {
            return std::unexpected(util::make_error(
                fmt::format("Invalid schedule '{}'", util::printable(*change.schedule)),
                std::move(cause)));
        };
        // The text check comes first, so only text that passed it is handed on to check_calendar.
        // Both run before the lock and the load, so a rejected schedule changes nothing.
        if (auto problem = cfg::schedule_text_problem(*change.schedule)) return invalid(*problem);
        if (auto accepted = cfg::check_calendar(tools, *change.schedule); !accepted) {
            // The cause is the message alone or, when there are deeper causes, the message with
            // the first of them: "A" with causes "B" and "C" gives "A: B".
            return invalid(accepted.error().causes.empty()
                               ? accepted.error().message
                               : accepted.error().message + ": " + accepted.error().causes.front());
        }
    }

    auto lock = cfg::lock_for_update(sysroot);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto config = cfg::AppConfig::load(sysroot);
    if (!config) return std::unexpected(std::move(config.error()));
    auto& s = config->schedule;
    // A field absent from the change keeps its stored value. Because s is a reference into config,
    // these assignments are what save writes.
    if (change.enabled) s.enabled = *change.enabled;
    if (change.mode) s.mode = *change.mode;
    if (change.schedule) s.schedule = *change.schedule;
    if (change.max_packages) s.max_packages = *change.max_packages;
    if (auto saved = config->save(sysroot); !saved) return saved;
    if (auto applied = config->apply_schedule_to_systemd(sysroot); !applied) return applied;

    const char* verb = s.enabled ? "enable" : "disable";
    // daemon-reload goes first so that systemd knows the unit files as just written before the
    // timer is enabled or disabled; --now also starts or stops it at once. The first failure ends
    // the loop.
    for (const auto& args : {std::vector<std::string>{"daemon-reload"},
                             std::vector<std::string>{verb, "--now", cfg::TIMER_UNIT}}) {
        if (auto done = cfg::run_systemctl(tools, args); !done) {
            std::string why = done.error().message;
            // Here all the causes are joined, unlike the schedule error above, which quotes just
            // the first.
            for (const auto& cause : done.error().causes) why += ": " + cause;
            return respond(models::ScheduleSetResponse{
                false, fmt::format("Schedule saved, but the timer was not updated: {}", why)});
        }
    }
    return respond(models::ScheduleSetResponse{
        true, fmt::format("Schedule saved; the timer is {}", s.enabled ? "enabled" : "disabled")});
}

}  // namespace tessera::handlers::config

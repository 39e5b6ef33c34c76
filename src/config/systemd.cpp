/*
 * Runs systemctl and systemd-analyze as child processes and turns their exit status and output
 * into a Status or a TimerState. check_calendar and run_systemctl hand a failure to their caller,
 * with first_line picking the cause, while timer_state swallows it and answers with defaults.
 * Nothing is kept between calls.
 */
#include "config/systemd.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ctime>

#include "config/timer_dropin.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tessera::config {

namespace {

// The value of a "Name=value" line of systemctl show, when it is that property.
std::optional<std::string_view> value_of(std::string_view line, std::string_view property) {
    // The callers' property ends in "=", so a longer property name that starts the same does not
    // match.
    if (!line.starts_with(property)) return std::nullopt;
    return line.substr(property.size());
}

// The first line of what a program said, for a one-line cause.
std::string first_line(const util::ProcessOutput& output) {
    const std::string& text = output.err.empty() ? output.out : output.err;
    std::string line = text.substr(0, text.find('\n'));
    // Also covers output that starts with a line break, so that the cause is not blank.
    if (line.empty()) return fmt::format("exit status {}", output.exit_code);
    return util::printable(line);
}

std::optional<std::string> iso_utc(std::string_view unix_value) {
    // systemctl --timestamp=unix writes "@1766890800"; empty when none is due.
    if (unix_value.empty() || unix_value.front() != '@') return std::nullopt;
    // For "@1766890800" the digits after the "@" give "2025-12-28T03:00:00Z"; a rest that does not
    // parse counts as no next run.
    auto seconds = util::parse_unsigned_decimal(unix_value.substr(1));
    if (!seconds) return std::nullopt;
    return util::iso_utc(static_cast<time_t>(*seconds));
}

}  // namespace

util::Status check_calendar(const SystemdTools& tools, const std::string& text) {
    // "--" keeps a text that starts with "-" from being read as an option.
    TRY_ASSIGN(auto output, util::run_program({tools.systemd_analyze, "calendar", "--", text}));
    if (output.exit_code != 0) return util::failure(first_line(output));
    return {};
}

util::Status run_systemctl(const SystemdTools& tools, const std::vector<std::string>& args) {
    std::vector<std::string> argv{tools.systemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    TRY_ASSIGN(auto output, util::run_program(argv));
    if (output.exit_code != 0) {
        // With args {"start", "a.timer"} the message is "systemctl start a.timer failed".
        return std::unexpected(util::make_error(
            fmt::format("systemctl {} failed", fmt::join(args, " ")), first_line(output)));
    }
    return {};
}

TimerState timer_state(const SystemdTools& tools) {
    auto output =
        util::run_program({tools.systemctl, "show", TIMER_UNIT,
                           "--property=ActiveState,NextElapseUSecRealtime", "--timestamp=unix"});
    TimerState state;
    if (!output || output->exit_code != 0) return state;
    std::string_view text = output->out;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        // The last line may lack its line break: with 5 characters left, line.size() + 1 is 6,
        // more than remove_prefix may take, so min stops at 5.
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        // An exact match: "activating" or "failed" leaves the timer inactive.
        if (auto value = value_of(line, "ActiveState=")) state.active = *value == "active";
        if (auto value = value_of(line, "NextElapseUSecRealtime="))
            state.next_run = iso_utc(*value);
    }
    return state;
}

}  // namespace tessera::config

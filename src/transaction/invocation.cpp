/*
 * Builds pacman's command line and environment, runs it and turns its end into an outcome, from
 * which `pacman_failure` makes a sentence if it failed. While pacman runs, each output line goes
 * through the progress reader, and the event it yields is shared by the line keeper and the
 * optional progress writer. `run_pacman` does not look at pacman's lock itself; the lock check and
 * the time limit's parser are for callers to use beforehand.
 */
#include "transaction/invocation.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "transaction/pacman_lines.hpp"
#include "util/number.hpp"
#include "util/process.hpp"

extern char** environ;

namespace tessera::transaction {

namespace {

// The backend's environment with pacman's messages in English and text
// still read as UTF-8.
std::vector<std::string> english_environment() {
    // LC_ALL overrides LANG and the other LC_ variables, so those may stay. An inherited LC_ALL
    // has to go, or the list would hold two, and LANGUAGE because gettext can prefer it to the
    // locale when choosing translations.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("LC_ALL=") || text.starts_with("LC_MESSAGES=") ||
            text.starts_with("LANGUAGE=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.emplace_back("LC_ALL=C.UTF-8");
    return environment;
}

constexpr std::chrono::seconds STOP_GRACE = std::chrono::minutes(1);

std::string signal_name(int sig) {
    // Gives "KILL" for SIGKILL, without the prefix, and null for a number that has no such name,
    // which is then printed as a number.
    const char* abbreviation = ::sigabbrev_np(sig);
    return abbreviation != nullptr ? fmt::format("SIG{}", abbreviation)
                                   : fmt::format("signal {}", sig);
}

// "6 hours", "1 second", "90 seconds".
std::string duration_text(std::chrono::seconds duration) {
    // Only whole hours are said in hours: 21600 gives "6 hours" and 3600 "1 hour", but 5400 gives
    // "5400 seconds".
    auto count = duration.count();
    if (count % 3600 == 0) return fmt::format("{} hour{}", count / 3600, count == 3600 ? "" : "s");
    return fmt::format("{} second{}", count, count == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> pacman_lock_held(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf) {
    std::string lock = alpm::pacman_lock_path(sysroot, conf);
    // Looks for the file without taking the lock, so the answer holds for this moment only.
    if (::access(lock.c_str(), F_OK) != 0) return std::nullopt;
    return fmt::format("pacman's lock file {} exists", lock);
}

util::Status refuse_while_locked(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                 std::string_view what, std::string_view why) {
    if (auto held = pacman_lock_held(sysroot, conf)) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to {}: {}", what, *held), std::string(why)));
    }
    return {};
}

util::Result<std::chrono::seconds> pacman_time_limit(std::string_view setting) {
    if (setting.empty()) return DEFAULT_PACMAN_TIME_LIMIT;
    // The upper bound is 366 * 86,400 = 31,622,400, the number the message names, so the two have
    // to change together. "31622400" passes; "0" and "31622401" are refused.
    auto seconds = util::parse_unsigned_decimal(setting);
    // Past a year is no time limit a person means.
    if (!seconds || *seconds == 0 || *seconds > uint64_t{366} * 86'400) {
        return std::unexpected(util::make_error(fmt::format(
            "Invalid TESSERA_PACMAN_TIMEOUT '{}': expected whole seconds from 1 to 31622400",
            setting)));
    }
    return std::chrono::seconds(*seconds);
}

util::Result<PacmanOutcome> run_pacman(const util::Sysroot& sysroot, const PacmanCall& call) {
    // A fixed argument vector and no shell: the names are passed as they are.
    std::vector<std::string> argv{call.program};
    argv.insert(argv.end(), call.options.begin(), call.options.end());
    if (sysroot.dir != "/") {
        argv.push_back("--sysroot");
        argv.push_back(sysroot.dir);
    }
    // Has to come last, since pacman takes whatever follows "--" as a target, --sysroot included.
    // Options -S and --noconfirm, the root /mnt and the target foo give: pacman -S --noconfirm
    // --sysroot /mnt -- foo.
    if (!call.targets.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), call.targets.begin(), call.targets.end());
    }
    ProgressReader reader(call.totals);
    std::optional<ProgressWriter> writer;
    if (call.progress_fd) {
        writer.emplace(*call.progress_fd);
        // pacman and its hooks need not hold the caller's descriptor: its
        // reader sees the end when the backend is done.
        ::fcntl(*call.progress_fd, F_SETFD, FD_CLOEXEC);
    }
    PacmanLines lines(call.known_warnings);
    util::ProcessIo io;
    io.keep_output = false;
    io.merge_errors = true;  // so that each error is read after the step it came from
    io.environment = english_environment();
    // The reader goes first because the other two need its event. The lambda holds references to
    // `reader`, `lines` and `writer`, which therefore have to outlive the run.
    io.on_line = [&](util::OutputStream stream, std::string_view line) {
        auto event = reader.read(stream, line);
        lines.read(line, event);
        if (writer) writer->write(event);
    };
    // The grace period never exceeds the time limit: a limit of 20 seconds gives 20 seconds, one
    // of 6 hours gives a minute.
    TRY_ASSIGN(auto ran, util::run_program(argv,
                                           {.timeout = call.time_limit,
                                            .death_signal = SIGINT,
                                            .stop_grace = std::min(call.time_limit, STOP_GRACE)},
                                           io));
    return PacmanOutcome{
        .exit_code = ran.exit_code,
        .signal = ran.signal ? std::optional(signal_name(*ran.signal)) : std::nullopt,
        .time_limit_reached = ran.timed_out,
        .output_tail = lines.tail(),
        .last_line = lines.last_line(),
        .warnings = lines.warnings(),
        .printed_error = lines.printed_error(),
    };
}

std::optional<std::string> pacman_failure(const PacmanCall& call, const PacmanOutcome& outcome) {
    std::string pacman = "pacman";
    if (!call.options.empty()) pacman += " " + call.options.front();
    // Tested before the signal and the exit status, because a pacman stopped at its limit may show
    // either, and the limit is the cause to name. Reaching the limit counts as a failure even with
    // exit status 0.
    if (outcome.time_limit_reached) {
        return fmt::format(
            "{} did not finish within its time limit of {} and was stopped (exit "
            "status {})",
            pacman, duration_text(call.time_limit), outcome.exit_code);
    }
    if (outcome.signal) {
        return fmt::format("{} was ended by {} (exit status {})", pacman, *outcome.signal,
                           outcome.exit_code);
    }
    if (outcome.exit_code != 0)
        return fmt::format("{} failed with exit status {}", pacman, outcome.exit_code);
    return std::nullopt;
}

}  // namespace tessera::transaction

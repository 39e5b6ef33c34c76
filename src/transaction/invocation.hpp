#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "transaction/progress.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// "pacman's lock file PATH exists" while pacman's db.lck exists; nullopt
// when it does not.
std::optional<std::string> pacman_lock_held(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf);

// Fails while pacman's db.lck exists, before anything is changed: "Failed
// to WHAT: pacman's lock file PATH exists", because of `why`.
util::Status refuse_while_locked(
    const util::Sysroot& sysroot, const alpm::PacmanConf& conf, std::string_view what,
    std::string_view why = "pacman may be running; nothing was changed");

// pacman's time limit when the setting does not give one.
inline constexpr std::chrono::seconds DEFAULT_PACMAN_TIME_LIMIT = std::chrono::hours(6);

// The time limit the setting TESSERA_PACMAN_TIMEOUT gives (whole seconds
// above 0), or the default when it is empty.
util::Result<std::chrono::seconds> pacman_time_limit(std::string_view setting);

// One run of pacman that changes the system.
struct PacmanCall {
    std::string program;               // "pacman" or the setting TESSERA_PACMAN
    std::vector<std::string> options;  // "-Syu", "--noconfirm", ...
    // Package names, passed after "--" so that none can become an option.
    std::vector<std::string> targets;
    // Where each line becomes a progress event as it arrives, if anywhere.
    std::optional<int> progress_fd;
    ProgressTotals totals;  // from the preview, for the events' totals
    // Warnings the record holds already, not to be said twice.
    std::vector<std::string> known_warnings;
    std::chrono::seconds time_limit = DEFAULT_PACMAN_TIME_LIMIT;
};

struct PacmanOutcome {
    int exit_code = -1;                 // 128 + N when signal N ended it
    std::optional<std::string> signal;  // "SIGKILL" when a signal ended it
    bool time_limit_reached = false;    // and it was stopped
    std::string output_tail;            // its last 20 lines, output and errors in the order printed
    std::string last_line;              // its last "error:" line, or its last line when none
    // Its "error:" and "warning:" lines, by the step they came from.
    std::vector<std::string> warnings;
    bool printed_error = false;
};

// Runs pacman with a fixed argument vector and no shell (under a sysroot
// with --sysroot), in the C.UTF-8 locale so that its lines are the English
// ones the progress events and the warnings read, with default signal
// dispositions, keeping only what PacmanLines keeps of its output. At the
// time limit it is stopped as a person would stop it (SIGINT, at which it
// stops safely between two packages and removes its lock; then SIGTERM and
// SIGKILL, each after a grace period of a minute, or of the time limit when
// that is shorter); if the backend dies first pacman gets SIGINT. Fails only
// when pacman cannot be started.
util::Result<PacmanOutcome> run_pacman(const util::Sysroot& sysroot, const PacmanCall& call);

// Why a run that ended so failed ("pacman -S failed with exit status 1"),
// named by its first option; nullopt when pacman exited 0.
std::optional<std::string> pacman_failure(const PacmanCall& call, const PacmanOutcome& outcome);

}  // namespace tessera::transaction

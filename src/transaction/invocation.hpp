#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/process.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Fails while pacman's db.lck exists, before anything is changed: "Failed
// to WHAT: pacman's lock file PATH exists", because of `why`.
util::Status refuse_while_locked(
    const util::Sysroot& sysroot, const alpm::PacmanConf& conf, std::string_view what,
    std::string_view why = "pacman may be running; nothing was changed");

// One run of pacman that changes the system.
struct PacmanCall {
    std::string program;               // "pacman" or the setting TESSERA_PACMAN
    std::vector<std::string> options;  // "-Syu", "--noconfirm", ...
    // Package names, passed after "--" so that none can become an option.
    std::vector<std::string> targets;
    // Sees each line pacman prints while it runs.
    util::LineCallback on_line;
    // Runs pacman in the C.UTF-8 locale, so that its lines are the English
    // ones a reader of its progress knows.
    bool english = false;
};

// The longest pacman may run, and how much of its output a record keeps.
inline constexpr std::chrono::hours PACMAN_TIME_LIMIT{6};
inline constexpr size_t OUTPUT_TAIL_LINES = 20;

struct PacmanOutcome {
    int exit_code = -1;
    // the last OUTPUT_TAIL_LINES lines of its standard output, then of its errors
    std::string output_tail;
    std::string last_line;  // the last line of its errors, or of its output when none
};

// Runs pacman with a fixed argument vector and no shell (under a sysroot
// with --sysroot), for at most PACMAN_TIME_LIMIT; if the backend dies first pacman
// gets SIGINT, at which it stops safely between two packages.
util::Result<PacmanOutcome> run_pacman(const util::Sysroot& sysroot, const PacmanCall& call);

// The last `lines` lines of `text`.
std::string tail_lines(const std::string& text, size_t lines);

}  // namespace tessera::transaction

#pragma once

#include <ctime>
#include <optional>

#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::log {

// pacman's log is read from its end, at most this much of it: the last
// upgrade is almost always near the end, and a log of years costs little.
inline constexpr size_t LOG_SCAN_LIMIT = 32u << 20;

// The time of the last upgrade in pacman's log (pacman.conf's LogFile, under
// the sysroot): its last "upgraded NAME (OLD -> NEW)" line, as db/pacman_log
// reads lines, found by reading backwards from the end for at most
// LOG_SCAN_LIMIT bytes; nothing when the log does not exist or records none
// there. A log that is not a regular file, or cannot be read, is an error.
util::Result<std::optional<time_t>> last_upgrade_time(const util::Sysroot& sysroot,
                                                      const alpm::PacmanConf& conf);

}  // namespace tessera::log

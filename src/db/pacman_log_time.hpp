#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// pacman's log is read from its end, at most this much of it: the last
// upgrade is almost always near the end, and a log of years costs little.
inline constexpr size_t LOG_SCAN_LIMIT = 32u << 20;

// The time stamp a line of pacman's log begins with, and the rest of the line.
struct LogStamp {
    time_t time = 0;
    std::string_view rest;  // after the stamp and the space that follows it
};

// Reads the stamp in either form pacman has written: "[2019-11-10T21:30:10+0100]"
// (pacman 5.2 on: local time with its offset) and "[2014-08-02 12:34]"
// (before: the machine's local time, without a zone, read in this process's
// time zone). Nothing when the line begins with neither.
std::optional<LogStamp> parse_log_stamp(std::string_view line);

// The time of the last line of `text` (whole lines of pacman's log) that
// records an upgrade: "[ALPM] upgraded NAME (OLD -> NEW)", or "upgraded ..."
// without a tag as pacman wrote it before 4.1.
std::optional<time_t> last_upgrade_in(std::string_view text);

// The time of the last upgrade in pacman's log (pacman.conf's LogFile, under
// the sysroot), read backwards from the end for at most LOG_SCAN_LIMIT bytes;
// nothing when the log does not exist or records none there. A log that is
// not a regular file, or cannot be read, is an error.
util::Result<std::optional<time_t>> last_upgrade_time(const util::Sysroot& sysroot,
                                                      const alpm::PacmanConf& conf);

}  // namespace tessera::db

#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>

// The lines of pacman's log (LogFile of pacman.conf), as pacman and libalpm
// write them:
//   [2019-11-10T21:30:10+0100] [ALPM] upgraded bash (5.0.009-1 -> 5.0.011-1)
//   [2014-08-02 12:34] [PACMAN] Running 'pacman -Syu'
// The time stamp is the ISO 8601 form with the offset (pacman 5.2 and later)
// or the older form in the machine's local time; the caller in brackets is
// missing before pacman 4.1.
namespace tessera::log {

enum class StampFormat {
    Iso,    // "2019-11-10T21:30:10+0100"
    Local,  // "2014-08-02 12:34", local time
};

enum class LogCaller {
    Alpm,           // [ALPM]: libalpm itself
    AlpmScriptlet,  // [ALPM-SCRIPTLET]: output of install scriptlets and hooks
    Pacman,         // [PACMAN]: the pacman program
    Other,          // another front end's word in brackets
    None,           // no caller: pacman before 4.1
};

struct LogLine {
    std::string_view stamp;  // without its brackets
    StampFormat format = StampFormat::Iso;
    LogCaller caller = LogCaller::None;
    std::string_view message;
};

// One line of the log without its "\n", or nullopt when it does not begin
// with a time stamp of either form followed by a space.
std::optional<LogLine> parse_log_line(std::string_view line);

// parse_log_line for a reader of many lines: it remembers the last stamp it
// found valid, since pacman writes most lines in the same second as the
// line before, and checks each stamp only once.
class LogLineParser {
public:
    std::optional<LogLine> parse(std::string_view line);

private:
    std::array<char, 32> last_{};
    size_t last_size_ = 0;
};

// Seconds since the epoch of a stamp that parse_log_line accepted: the ISO
// form by its own offset, the older form in local time (the TZ of the
// process, which is the machine's unless TZ says otherwise).
std::optional<time_t> stamp_time(std::string_view stamp, StampFormat format);

enum class ChangeAction { Installed, Upgraded, Downgraded, Reinstalled, Removed };

// "installed", "upgraded", ... as the log writes them.
std::string_view action_name(ChangeAction action);

// "installed NAME (VERSION)", "upgraded NAME (OLD -> NEW)", "downgraded NAME
// (OLD -> NEW)", "reinstalled NAME (VERSION)", "removed NAME (VERSION)".
struct LoggedChange {
    ChangeAction action = ChangeAction::Installed;
    std::string_view name;
    std::optional<std::string_view> old_version;  // upgraded, downgraded, reinstalled, removed
    std::optional<std::string_view> new_version;  // installed, upgraded, downgraded, reinstalled
};

// The package change a line records, from libalpm (pacman 4.2 and later),
// pacman (4.1) or a line without caller (older); nullopt for anything else.
std::optional<LoggedChange> parse_change(const LogLine& line);

enum class TransactionMark { Started, Completed, Interrupted, Failed };

// libalpm's "transaction started|completed|interrupted|failed" (pacman 4.2
// and later), or nullopt.
std::optional<TransactionMark> parse_transaction_mark(const LogLine& line);

// The command of pacman's "Running 'COMMAND'" line, or nullopt.
std::optional<std::string_view> parse_running_command(const LogLine& line);

}  // namespace tessera::log

#include "db/pacman_log_time.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "util/in_root.hpp"
#include "util/time.hpp"

namespace tessera::db {

namespace {

// Lines are read in blocks of this size from the end.
constexpr size_t BLOCK = 64u << 10;
// No upgrade line is this long; a longer line is passed over, so that the
// carried part of a line stays small.
constexpr size_t MAX_LINE = 64u << 10;

std::optional<int> number(std::string_view text, size_t at, size_t length) {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool has(std::string_view text, size_t at, char c) { return at < text.size() && text[at] == c; }

}  // namespace

std::optional<LogStamp> parse_log_stamp(std::string_view line) {
    // Both forms begin "[YYYY-MM-DD" and have the time of day at 12.
    auto year = number(line, 1, 4);
    auto month = number(line, 6, 2);
    auto day = number(line, 9, 2);
    auto hour = number(line, 12, 2);
    auto minute = number(line, 15, 2);
    if (!has(line, 0, '[') || !year || !has(line, 5, '-') || !month || !has(line, 8, '-') || !day ||
        !hour || !has(line, 14, ':') || !minute) {
        return std::nullopt;
    }
    std::optional<time_t> time;
    size_t end = 0;
    if (has(line, 11, ' ') && has(line, 17, ']')) {
        // The local time of the machine that wrote it.
        struct tm tm {};
        tm.tm_year = *year - 1900;
        tm.tm_mon = *month - 1;
        tm.tm_mday = *day;
        tm.tm_hour = *hour;
        tm.tm_min = *minute;
        tm.tm_isdst = -1;
        if (!util::utc_seconds(*year, *month, *day, *hour, *minute, 0)) return std::nullopt;
        time_t local = std::mktime(&tm);
        if (local == static_cast<time_t>(-1)) return std::nullopt;
        time = local;
        end = 18;
    } else if (has(line, 11, 'T')) {
        auto second = number(line, 18, 2);
        auto zone_hours = number(line, 21, 2);
        auto zone_minutes = number(line, 23, 2);
        bool sign = has(line, 20, '+') || has(line, 20, '-');
        if (!has(line, 17, ':') || !second || !sign || !zone_hours || !zone_minutes ||
            *zone_minutes > 59 || !has(line, 25, ']')) {
            return std::nullopt;
        }
        auto seconds = util::utc_seconds(*year, *month, *day, *hour, *minute, *second);
        if (!seconds) return std::nullopt;
        int offset = *zone_hours * 3600 + *zone_minutes * 60;
        time = *seconds - (line[20] == '-' ? -offset : offset);
        end = 26;
    } else {
        return std::nullopt;
    }
    std::string_view rest = line.substr(end);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    return LogStamp{*time, rest};
}

std::optional<time_t> last_upgrade_in(std::string_view text) {
    std::optional<time_t> last;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        auto stamp = parse_log_stamp(line);
        if (!stamp) continue;
        std::string_view rest = stamp->rest;
        if (rest.starts_with("[ALPM] ")) rest.remove_prefix(7);
        if (rest.starts_with("upgraded ")) last = stamp->time;
    }
    return last;
}

util::Result<std::optional<time_t>> last_upgrade_time(const util::Sysroot& sysroot,
                                                      const alpm::PacmanConf& conf) {
    std::string path = conf.log_file.value_or("/var/log/pacman.log");
    std::string failure = fmt::format("Failed to read pacman's log {}", util::under(sysroot, path));
    // Not blocking at open: a FIFO planted there is refused below, not waited on.
    auto fd = util::open_in_root(sysroot, path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().code == ENOENT) return std::nullopt;
        return std::unexpected(util::make_error(failure, std::move(fd.error())));
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(util::system_error(failure, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(util::make_error(failure, "not a regular file"));

    off_t end = st.st_size;
    off_t scanned = 0;
    std::string carried;  // the start of the line the later block began inside
    bool in_long_line = false;
    while (end > 0 && scanned < static_cast<off_t>(LOG_SCAN_LIMIT)) {
        size_t size = static_cast<size_t>(std::min<off_t>(end, BLOCK));
        off_t start = end - static_cast<off_t>(size);
        std::string block(size, '\0');
        for (size_t got = 0; got < size;) {
            ssize_t n =
                ::pread(fd->get(), block.data() + got, size - got, start + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(util::system_error(failure, errno));
            if (n == 0) {  // the log shrank while read: what is there is all
                block.resize(got);
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (in_long_line) {
            // The head of a line too long to be an upgrade line.
            size_t newline = block.rfind('\n');
            block.resize(newline == std::string::npos ? 0 : newline + 1);
            in_long_line = newline == std::string::npos;
        }
        block += carried;
        // Whole lines only: the first may have begun in the block before.
        size_t first = start == 0 ? 0 : block.find('\n');
        if (first == std::string::npos) {
            carried = std::move(block);
        } else {
            if (start != 0) ++first;
            if (auto found = last_upgrade_in(std::string_view(block).substr(first))) return found;
            carried = block.substr(0, first);
        }
        if (carried.size() > MAX_LINE) {
            carried.clear();
            in_long_line = true;
        }
        scanned += static_cast<off_t>(size);
        end = start;
    }
    return std::nullopt;
}

}  // namespace tessera::db

/*
 * Converts between epoch seconds and UTC text, and reads RFC 822 dates, without using the
 * process's time zone. Both formatters take their fields from one helper that turns away years
 * outside four digits. The parser splits its input into words, checks the fields one by one and
 * passes the numbers to utc_seconds, which checks their ranges before doing the day arithmetic.
 * Input that does not fit gives an empty optional.
 */
#include "util/time.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessera::util {

namespace {

// The UTC fields of a time whose year has four digits.
std::optional<struct tm> utc_fields(time_t seconds) {
    struct tm tm {};
    // gmtime_r returns null when the year does not fit tm_year's int.
    if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
    // The four-digit form has no room for other years; strftime would write
    // "100" or "10000" where a reader expects four digits.
    int64_t year = int64_t{tm.tm_year} + 1900;
    // Once a year passes here, the callers can add 1900 to tm_year in plain int without overflow.
    if (year < 0 || year > 9999) return std::nullopt;
    return tm;
}

}  // namespace

std::optional<std::string> iso_utc(time_t seconds) {
    auto tm = utc_fields(seconds);
    if (!tm) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm->tm_year + 1900, tm->tm_mon + 1,
                       tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

std::optional<std::string> basic_utc(time_t seconds) {
    auto tm = utc_fields(seconds);
    if (!tm) return std::nullopt;
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", tm->tm_year + 1900, tm->tm_mon + 1,
                       tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

std::string iso_utc_now() { return iso_utc(std::time(nullptr)).value_or(""); }

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t year, int month, int day) {
    // Years here begin in March, which puts a leap day at the very end; January and February
    // therefore count towards the year before.
    year -= month <= 2 ? 1 : 0;
    // Integer division rounds towards zero, so negative years are shifted first: year -1 gives era
    // -1 and year_of_era 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    // The fraction yields the days before a month counted from March: April is 1 and gives 155 / 5
    // = 31.
    int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the era is 4 and day_of_era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146'097 + day_of_era - 719'468;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A run of 1 to `max` digits, all of `text`.
std::optional<int> digits(std::string_view text, size_t max) {
    // The length limit, at most 4 in the calls here, also keeps the value within int's range.
    if (text.empty() || text.size() > max) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The offset east of UTC, in seconds, of a zone as RFC 822 names it.
std::optional<int> zone_offset(std::string_view zone) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        auto hours = digits(zone.substr(1, 2), 2);
        auto minutes = digits(zone.substr(3, 2), 2);
        if (!hours || !minutes || *minutes > 59) return std::nullopt;
        // +0530 gives 5 * 3600 + 30 * 60 = 19800.
        int offset = *hours * 3600 + *minutes * 60;
        return zone[0] == '-' ? -offset : offset;
    }
    static constexpr std::pair<std::string_view, int> NAMED[] = {
        {"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
        {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
    };
    for (const auto& [name, hours] : NAMED) {
        if (equal_ignoring_case(zone, name)) return hours * 3600;
    }
    return std::nullopt;
}

// The pieces are views into `text`, which must outlive them. A comma separates like a space, so
// "Tue,10" is two words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                                   text[i] == '\n' || text[i] == ','))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
               text[i] != '\n' && text[i] != ',')
            ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

int days_in_month(int64_t year, int month) {
    static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is an index here, so it must be 1 to 12; utc_seconds checks that earlier in the
    // same condition.
    return month == 2 && is_leap(year) ? 29 : DAYS[static_cast<size_t>(month - 1)];
}

std::optional<time_t> utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    // A second of 60 runs into the next minute: 23:59:60 equals the following midnight.
    int64_t seconds_of_day = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    return static_cast<time_t>(days_from_civil(year, month, day) * 86'400 + seconds_of_day);
}

std::optional<time_t> parse_rfc822_time(std::string_view text) {
    static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::string_view DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    auto parts = words(text);
    size_t at = 0;
    if (!parts.empty()) {
        for (auto name : DAYS) {
            // The day name is skipped, not compared with the date.
            if (equal_ignoring_case(parts[0], name)) at = 1;
        }
    }
    // day month year time zone
    if (parts.size() != at + 5) return std::nullopt;
    auto day = digits(parts[at], 2);
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (equal_ignoring_case(parts[at + 1], MONTHS[m])) month = m + 1;
    }
    auto year = digits(parts[at + 2], 4);
    if (!day || month == 0 || !year || parts[at + 2].size() == 1) return std::nullopt;
    // Two digits pivot at 50: 49 is 2049 and 50 is 1950; three digits count from 1900, so 102 is
    // 2002.
    if (parts[at + 2].size() == 2) *year += *year < 50 ? 2000 : 1900;
    if (parts[at + 2].size() == 3) *year += 1900;

    std::string_view clock = parts[at + 3];
    if (clock.size() != 5 && clock.size() != 8) return std::nullopt;
    // The length check above makes these indexes valid, and it turns away a one-digit hour such as
    // 9:05.
    if (clock[2] != ':' || (clock.size() == 8 && clock[5] != ':')) return std::nullopt;
    auto hour = digits(clock.substr(0, 2), 2);
    auto minute = digits(clock.substr(3, 2), 2);
    auto second = clock.size() == 8 ? digits(clock.substr(6, 2), 2) : std::optional<int>(0);
    auto offset = zone_offset(parts[at + 4]);
    if (!hour || !minute || !second || !offset) return std::nullopt;
    auto local = utc_seconds(*year, month, *day, *hour, *minute, *second);
    if (!local) return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 12:34:56 +0100 is 11:34:56 UTC.
    return *local - *offset;
}

}  // namespace tessera::util

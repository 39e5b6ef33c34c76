#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::util {

// ISO 8601 UTC text of a time in seconds since the epoch: "2026-12-28T03:00:00Z".
std::optional<std::string> iso_utc(time_t seconds);

// The same in ISO 8601's basic form, for file names: "20261228T030000".
std::optional<std::string> basic_utc(time_t seconds);

// The current time as iso_utc writes it.
std::string iso_utc_now();

// The days of a month (1-12) of the proleptic Gregorian calendar.
int days_in_month(int64_t year, int month);

// Seconds since the epoch of a date and time of day in UTC, or nothing when a
// field is out of its range (month 1-12, the month's days, hour 0-23, minute
// 0-59, second 0-60). Independent of the time zone of the process.
std::optional<time_t> utc_seconds(int year, int month, int day, int hour, int minute, int second);

// A date as RFC 822 and RFC 2822 write it, as feeds carry it: "Tue, 10 Dec
// 2024 12:34:56 +0100", the day name and the seconds optional, a two-digit
// year in the obsolete form, the zone an offset or a named zone (UT, GMT,
// UTC, Z and the North American ones of RFC 822). Nothing for anything else.
std::optional<time_t> parse_rfc822_time(std::string_view text);

}  // namespace tessera::util

#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace tessera::util {

// ISO 8601 UTC text of a time in seconds since the epoch: "2026-12-28T03:00:00Z".
std::optional<std::string> iso_utc(time_t seconds);

// The current time as iso_utc writes it.
std::string iso_utc_now();

}  // namespace tessera::util

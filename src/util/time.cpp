#include "util/time.hpp"

namespace tessera::util {

std::optional<std::string> iso_utc(time_t seconds) {
    struct tm tm {};
    if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::nullopt;
    return std::string(text);
}

std::string iso_utc_now() { return iso_utc(std::time(nullptr)).value_or(""); }

}  // namespace tessera::util

#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tessera::handlers::mirrors {

inline constexpr const char* DEFAULT_MIRROR_STATUS_URL =
    "https://archlinux.org/mirrors/status/json/";

// Where the feed comes from: an address (http or https), or a saved copy.
struct FeedSource {
    std::optional<std::string>
        url;  // default: TESSERA_MIRROR_STATUS_URL or DEFAULT_MIRROR_STATUS_URL
    std::optional<std::string> file;
    std::chrono::seconds timeout{30};
};

// Obtains and decodes the mirror-status feed and prints one
// MirrorStatusResponse line: every mirror in feed order, their number and
// the feed's last_check.
util::Status fetch_mirror_status(const FeedSource& source, const std::string& default_url);

// Whether `url` may be requested: http or https, no white space or control
// character. The address comes from the page.
bool is_requestable_url(std::string_view url);

}  // namespace tessera::handlers::mirrors

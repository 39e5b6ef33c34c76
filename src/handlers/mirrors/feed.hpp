#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/mirror.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

// The records of the published mirror-status feed.
struct ApiMirror {
    std::string url;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> last_sync;
    std::optional<int64_t> delay;
    std::optional<double> score;
    std::optional<double> completion_pct;
    std::optional<bool> active;
    std::optional<bool> ipv4;
    std::optional<bool> ipv6;
};

struct ApiMirrorStatus {
    std::vector<ApiMirror> urls;
    std::optional<std::string> last_check;
};

// The feed a JSON text stands for, all or nothing: unknown keys skipped,
// duplicate keys refused, `url` and `urls` required, null as absent for the
// optional keys only, no coercion of types, and the positional array form.
util::Result<ApiMirrorStatus> decode_mirror_status(std::string_view text);

// One mirror as reported; the texts move over.
models::MirrorStatus to_mirror_status(ApiMirror&& mirror);

}  // namespace tessera::handlers::mirrors

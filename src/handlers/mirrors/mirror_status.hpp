#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "feeds/fetch.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

// Where the feed comes from: an address (http or https), or a saved copy.
struct MirrorStatusParams {
    std::optional<std::string> url;   // default: the context's mirror_status_url
    std::optional<std::string> file;  // the caller's own path, not under the sysroot
    std::chrono::seconds timeout{30};
};

// Obtains and decodes the mirror-status feed and prints one
// MirrorStatusResponse line: every mirror in feed order, their number and
// the feed's last_check.
util::Status fetch_mirror_status(const Context& context, const MirrorStatusParams& source);

}  // namespace tessera::handlers::mirrors

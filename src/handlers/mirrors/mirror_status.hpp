#pragma once

#include "feeds/fetch.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

struct MirrorStatusParams {
    feeds::DocumentSource source;  // default: the context's mirror_status_url
};

// Obtains and decodes the mirror-status feed and prints one
// MirrorStatusResponse line: every mirror in feed order, their number and
// the feed's last_check.
util::Status fetch_mirror_status(const Context& context, const MirrorStatusParams& params);

}  // namespace tessera::handlers::mirrors

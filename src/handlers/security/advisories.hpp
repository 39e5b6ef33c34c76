#pragma once

#include "feeds/fetch.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::security {

struct AdvisoriesParams {
    feeds::DocumentSource source;  // default: the context's advisories_url
};

// Prints one AdvisoriesResponse line: each installed package (the local
// database, through libalpm) that an open advisory group of the security
// tracker's list concerns, and whether the pending upgrade, as check-updates
// finds it, fixes it.
util::Status advisories(const Context& context, const AdvisoriesParams& params);

}  // namespace tessera::handlers::security

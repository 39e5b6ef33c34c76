#pragma once

#include <string_view>

#include "models/scheduled_run.hpp"
#include "util/error.hpp"

namespace tessera::models {

// The saved last-run record a JSON text stands for: an object whose keys are
// all optional (what is absent keeps its default, null is absent for the
// optional fields); unknown keys skipped, duplicate keys and values of the
// wrong type refused.
util::Result<ScheduledRunResponse> decode_scheduled_run(std::string_view text);

}  // namespace tessera::models

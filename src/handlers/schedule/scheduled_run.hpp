#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::schedule {

// Does one run by the stored ScheduleConfig (transaction::scheduled_run) and
// prints its record; a failed run saves its record too and fails the
// command.
util::Status scheduled_run(const Context& context, const NoParams& params);

// Prints the saved record of the last run, or one whose status is "never".
util::Status last_run(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::schedule

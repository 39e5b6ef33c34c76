/*
 * Plain records with defaults for their flags and counts, each followed by a TESSERA_JSON_RECORD
 * line that names its fields in order; a field added to a struct belongs in that line too.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// The records the configuration commands print.

struct IgnoredPackagesResponse {
    std::vector<std::string> packages;
    // Not derived from `packages` here: whoever fills the record sets both.
    uint64_t total = 0;
};
TESSERA_JSON_RECORD(IgnoredPackagesResponse, packages, total)

struct IgnoreOperationResponse {
    bool success = false;
    std::string package;
    std::string message;
};
TESSERA_JSON_RECORD(IgnoreOperationResponse, success, package, message)

struct ScheduleConfigResponse {
    bool enabled = false;
    std::string mode;
    std::string schedule;
    uint64_t max_packages = 0;
    // Separate from `enabled`, so the two can differ.
    bool timer_active = false;
    std::optional<std::string> timer_next_run;
};
TESSERA_JSON_RECORD(ScheduleConfigResponse, enabled, mode, schedule, max_packages, timer_active,
                    timer_next_run)

struct ScheduleSetResponse {
    bool success = false;
    std::string message;
};
TESSERA_JSON_RECORD(ScheduleSetResponse, success, message)

}  // namespace tessera::models

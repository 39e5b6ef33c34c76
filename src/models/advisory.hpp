#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// An installed package that open security advisory groups concern.
struct VulnerablePackage {
    std::string name;
    std::string installed_version;
    std::string severity;                        // the highest of its groups: "critical", "high",
                                                 // "medium", "low" or "unknown"
    std::vector<std::string> groups;             // "AVG-…", in list order
    std::vector<std::string> issues;             // CVE names, each once, in list order
    std::vector<std::string> types;              // "arbitrary code execution", …, each once
    std::optional<std::string> fixed_version;    // fixes every group; null when one has no fix
    std::optional<std::string> upgrade_version;  // the pending upgrade, as check-updates finds it
    bool upgrade_fixes = false;                  // the pending upgrade reaches fixed_version
};
TESSERA_JSON_RECORD(VulnerablePackage, name, installed_version, severity, groups, issues, types,
                    fixed_version, upgrade_version, upgrade_fixes)

// The packages counted by their highest severity.
struct SeverityCounts {
    uint64_t critical = 0;
    uint64_t high = 0;
    uint64_t medium = 0;
    uint64_t low = 0;
    uint64_t unknown = 0;
};
TESSERA_JSON_RECORD(SeverityCounts, critical, high, medium, low, unknown)

struct AdvisoriesResponse {
    std::vector<VulnerablePackage> packages;  // by severity, highest first, then by name
    uint64_t total = 0;
    SeverityCounts counts;
    uint64_t groups = 0;                // groups in the list
    std::vector<std::string> warnings;  // repositories unread for the pending upgrades
};
TESSERA_JSON_RECORD(AdvisoriesResponse, packages, total, counts, groups, warnings)

}  // namespace tessera::models

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::feeds {

// In order: the highest severity is the greatest.
enum class Severity { Unknown, Low, Medium, High, Critical };
enum class GroupStatus { Unknown, NotAffected, Vulnerable, Fixed, Testing };

// The names the security tracker writes.
std::string_view severity_name(Severity severity);
std::optional<Severity> severity_from_name(std::string_view name);
std::optional<GroupStatus> status_from_name(std::string_view name);

// One advisory group of the security tracker's list: the versions of some
// packages that share a set of issues.
struct AdvisoryGroup {
    std::string name;  // "AVG-…"
    std::vector<std::string> packages;
    GroupStatus status = GroupStatus::Unknown;
    Severity severity = Severity::Unknown;
    std::optional<std::string> type;  // "arbitrary code execution", …
    std::string affected;             // the version found vulnerable
    std::optional<std::string> fixed;
    std::vector<std::string> issues;  // CVE names
};

// The groups a JSON text (an array of group objects) stands for, all or
// nothing: name, packages, status, severity and affected required, fixed,
// type and issues optional (null is absent), every one of them of its type
// and status and severity among the tracker's names; other keys skipped,
// whatever they hold. A refused value names its group (by name, or by
// position when the name is not known) and its key.
util::Result<std::vector<AdvisoryGroup>> decode_advisories(std::string_view text);

}  // namespace tessera::feeds

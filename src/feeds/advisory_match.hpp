#pragma once

#include <functional>
#include <string>
#include <vector>

#include "feeds/advisories_decode.hpp"
#include "models/advisory.hpp"

namespace tessera::feeds {

// The installed version of the package of that name, or null when none is
// installed.
using InstalledVersion = std::function<const char*(const std::string& name)>;

// Whether an open group concerns an installed version: the group is not "Not
// affected" and its fixed version is newer than the installed one by
// libalpm's version order, or it has no fixed version and the installed one
// is not older than the affected one.
bool concerns(const AdvisoryGroup& group, const char* installed_version);

// Each installed package that a group concerns, with the highest severity,
// the groups, issues and types (each once, in list order) and the version
// that fixes all of its groups (null when one of them has none); by
// severity, highest first, then by name. The upgrade fields stay empty.
std::vector<models::VulnerablePackage> match_advisories(const std::vector<AdvisoryGroup>& groups,
                                                        const InstalledVersion& installed);

// The version the pending upgrade of an installed package brings, or null
// when none is pending.
using PendingVersion = std::function<const char*(const std::string& name)>;

// Fills in each package's pending upgrade and whether it reaches the fixed
// version.
void add_pending_upgrades(std::vector<models::VulnerablePackage>& packages,
                          const PendingVersion& pending);

models::SeverityCounts count_severities(const std::vector<models::VulnerablePackage>& packages);

}  // namespace tessera::feeds

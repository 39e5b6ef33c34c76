/*
 * Matches advisory groups against installed packages and reports one record per package concerned,
 * worst severity first. match_advisories folds all the groups that concern a package into one
 * entry, then ranks the entries. add_pending_upgrades runs on its result, since it needs the fixed
 * version found there, and count_severities tallies the same records by their severity word.
 * Installed and pending versions come from callbacks, so nothing here opens a database itself.
 */
#include "feeds/advisory_match.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "alpm/version.hpp"

namespace tessera::feeds {

namespace {

// What the groups seen so far say about one package. The version pointer is borrowed from the
// callback and must stay valid until the records are built.
struct Concerned {
    const char* installed_version = nullptr;
    Severity severity = Severity::Unknown;
    std::vector<std::string> groups;
    std::vector<std::string> issues;
    std::vector<std::string> types;
    std::optional<std::string> fixed;
    bool every_group_fixed = true;
};

// The tracker's name in lower case, as every word of the backend's records.
std::string_view severity_word(Severity severity) {
    switch (severity) {
        case Severity::Critical:
            return "critical";
        case Severity::High:
            return "high";
        case Severity::Medium:
            return "medium";
        case Severity::Low:
            return "low";
        case Severity::Unknown:
            break;
    }
    return "unknown";
}

// A linear search that keeps the order of first appearance, so the lists follow the order of the
// groups.
void add_once(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

bool concerns(const AdvisoryGroup& group, const char* installed_version) {
    if (group.status == GroupStatus::NotAffected) return false;
    // The fixed version itself is no longer concerned: with a fix in 1.2-2, an installed 1.2-1 is
    // and 1.2-2 is not. The affected version plays no part here, so older installs than that count
    // as well.
    if (group.fixed) return alpm::compare_versions(*group.fixed, installed_version) > 0;
    // With no fix known, the affected version and everything after it count.
    return alpm::compare_versions(installed_version, group.affected) >= 0;
}

std::vector<models::VulnerablePackage> match_advisories(const std::vector<AdvisoryGroup>& groups,
                                                        const InstalledVersion& installed) {
    std::unordered_map<std::string, Concerned> found;
    for (const auto& group : groups) {
        if (group.status == GroupStatus::NotAffected) continue;
        for (const auto& name : group.packages) {
            const char* version = installed(name);
            // The null test has to come first, because concerns compares the version. A package
            // gets its entry in the map only after both tests pass.
            if (version == nullptr || !concerns(group, version)) continue;
            auto& package = found[name];
            package.installed_version = version;
            package.severity = std::max(package.severity, group.severity);
            add_once(package.groups, group.name);
            for (const auto& issue : group.issues) add_once(package.issues, issue);
            if (group.type) add_once(package.types, *group.type);
            // The highest fix is kept, as it takes that one to be clear of all the groups: fixes
            // in 1.2-2 and 1.3-1 give 1.3-1. One group without a fix means no version clears them
            // all, and the record then has no fixed version.
            if (!group.fixed) {
                package.every_group_fixed = false;
            } else if (!package.fixed || alpm::compare_versions(*group.fixed, *package.fixed) > 0) {
                package.fixed = group.fixed;
            }
        }
    }
    std::vector<std::pair<Severity, models::VulnerablePackage>> ranked;
    ranked.reserve(found.size());
    for (auto& [name, package] : found) {
        ranked.emplace_back(
            package.severity,
            models::VulnerablePackage{
                .name = name,
                .installed_version = package.installed_version,
                .severity = std::string(severity_word(package.severity)),
                .groups = std::move(package.groups),
                .issues = std::move(package.issues),
                .types = std::move(package.types),
                .fixed_version =
                    package.every_group_fixed ? std::move(package.fixed) : std::nullopt,
                .upgrade_version = std::nullopt,
                .upgrade_fixes = false,
            });
    }
    // The map yields its entries in no set order. Names are unique as its keys, so severity and
    // then name give the same order on each run.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.name < b.second.name;
    });
    std::vector<models::VulnerablePackage> packages;
    packages.reserve(ranked.size());
    for (auto& [severity, package] : ranked) packages.push_back(std::move(package));
    return packages;
}

void add_pending_upgrades(std::vector<models::VulnerablePackage>& packages,
                          const PendingVersion& pending) {
    for (auto& package : packages) {
        const char* version = pending(package.name);
        // With no pending version, the record keeps the empty upgrade and the false set by
        // match_advisories.
        if (version == nullptr) continue;
        package.upgrade_version = version;
        package.upgrade_fixes =
            package.fixed_version && alpm::compare_versions(version, *package.fixed_version) >= 0;
    }
}

models::SeverityCounts count_severities(const std::vector<models::VulnerablePackage>& packages) {
    models::SeverityCounts counts;
    for (const auto& package : packages) {
        const std::string& word = package.severity;  // severity_word's
        // The words must match severity_word's exactly; one that is not among these four is
        // counted as unknown.
        uint64_t& count = word == "critical" ? counts.critical
                          : word == "high"   ? counts.high
                          : word == "medium" ? counts.medium
                          : word == "low"    ? counts.low
                                             : counts.unknown;
        ++count;
    }
    return counts;
}

}  // namespace tessera::feeds

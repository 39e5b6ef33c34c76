#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Every installed package's version, by name; empty when the local database
// cannot be read.
using InstalledVersions = std::map<std::string, std::string>;
InstalledVersions installed_versions(const util::Sysroot& sysroot, const alpm::PacmanConf& conf);

struct VersionChange {
    std::string name;
    std::optional<std::string> old_version;  // null when it was not installed
    std::optional<std::string> new_version;  // null when it was removed
};

// What changed from `before` to `after`, by name.
std::vector<VersionChange> version_changes(const InstalledVersions& before,
                                           const InstalledVersions& after);

}  // namespace tessera::transaction

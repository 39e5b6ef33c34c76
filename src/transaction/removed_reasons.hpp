#pragma once

#include <map>
#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "models/action.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// pacman's log does not say why a removed package was installed, so the
// backend keeps, for each package its own actions removed, the version and
// the install reason it had ("explicit" or "dependency"), in
// config::REMOVED_REASONS; a later removal of the same name replaces
// the entry.
struct RemovedReason {
    std::string version;
    std::string reason;
};
using RemovedReasons = std::map<std::string, RemovedReason>;

// What the file holds; nothing when it is missing or not the backend's form
// (the reasons are then not known, which every record says).
RemovedReasons load_removed_reasons(const util::Sysroot& sysroot);

// The versions and install reasons of what `remove` takes away, as the local
// database of `handle` holds them.
RemovedReasons reasons_of(const alpm::Handle& handle,
                          const std::vector<models::PlannedRemoval>& remove);

// Adds `removed` to the file, replaced whole; called before pacman removes
// them, under the run lock.
util::Status record_removed_reasons(const util::Sysroot& sysroot, const RemovedReasons& removed);

}  // namespace tessera::transaction

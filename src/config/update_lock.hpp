#pragma once

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::config {

// Holds the lock file beside the configuration ("config.json.lock") for a
// command that loads, changes and saves it, so that two such commands run one
// after the other and neither's change is lost. Waits up to 10 seconds for
// another holder. The lock lasts as long as the returned descriptor.
util::Result<util::Fd> lock_for_update(const util::Sysroot& sysroot);

}  // namespace tessera::config

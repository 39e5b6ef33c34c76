#pragma once

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::maintenance {

// Prints one RestartNeededResponse line, hints of what an upgrade left
// running on old files: whether the running kernel's modules directory
// (uname's release, or the setting TESSERA_KERNEL_RELEASE) still exists
// under RootDir's /usr/lib/modules, the installed kernel packages (owners of
// /usr/lib/modules/*/vmlinuz), and every process of the running system's
// /proc (TESSERA_PROC) that maps a deleted or replaced file under /usr,
// grouped by systemd unit. Processes it may not inspect are counted.
util::Status restart_needed(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::maintenance

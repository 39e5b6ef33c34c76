#pragma once

#include <cstddef>

#include "handlers/context.hpp"
#include "system/backups.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

struct CleanupBackupsParams {
    size_t keep = system::BACKUPS_KEPT;  // the newest backups kept
};

// The cleanup-backups command: prints one CleanupBackupsResponse line.
util::Status cleanup_backups(const Context& context, const CleanupBackupsParams& params);

}  // namespace tessera::handlers::mirrors

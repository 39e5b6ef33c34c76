#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "models/mirror.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

inline constexpr const char* BACKUP_PREFIX = "mirrorlist.backup.";

// How many backups save-mirrors and cleanup-backups keep unless told.
inline constexpr size_t BACKUPS_KEPT = 3;

struct BackupCandidate {
    std::string path;
    struct timespec modified;
};

// The backups in the open directory `dir_fd` (named `dir` in the paths
// returned), newest first: entries whose name is UTF-8 text
// beginning with the prefix, whatever their kind, ranked by their own
// modification time (links not followed) at full precision, ties by name,
// the greater name first. Entries that cannot be read are passed over.
std::vector<BackupCandidate> rank_backups(int dir_fd, const std::string& dir);

// Keeps the `keep` newest backups beside the mirror list and removes the
// rest: never through a link, never a directory. Fails only when the
// directory cannot be read.
util::Result<models::CleanupBackupsResponse> cleanup_old_backups(const util::Sysroot& sysroot,
                                                                 size_t keep);

}  // namespace tessera::system

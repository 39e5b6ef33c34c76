#pragma once

#include <sys/stat.h>

#include "log/log_history.hpp"
#include "util/sysroot.hpp"

namespace tessera::log {

// read_log_history with a checkpoint of its counts, kept in
// "/var/cache/tessera/history/checkpoints" under the sysroot (one per
// package filter, the last 8 used): the log's device and inode, the offset
// counted to (where a "Running" line begins), a CRC-32 of its first 4 KiB
// and of the 4 KiB before that offset, and the counts up to it. A warm call
// counts only what lies after the offset. A log rotated (another inode),
// truncated below the offset or rewritten (either CRC differs, or no
// "Running" line at the offset) is counted again from its start; a log
// rewritten in place with the same bytes at both places is the one change
// the checkpoint cannot see. Checked before it is believed and trusted only
// as the indexes are; `use_cache` false (TESSERA_NO_INDEX) neither reads
// nor writes it. The answer is the same with or without it.
util::Result<LogHistory> read_log_history_with_checkpoint(
    const util::Sysroot& sysroot, bool use_cache, int fd, const struct stat& st,
    const NewestFirstTransactions::Options& options);

}  // namespace tessera::log

#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// One checkpoint of the file.
struct LogCheckpoint {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t offset = 0;
    uint64_t head_crc = 0;
    uint64_t tail_crc = 0;
    uint64_t total = 0;
    uint64_t skipped_lines = 0;
    std::optional<std::string> package;

    bool operator==(const LogCheckpoint&) const = default;
};

// The file's text as checkpoints, nothing when any line of it does not
// read; and back.
std::optional<std::vector<LogCheckpoint>> parse_checkpoints(std::string_view text);
std::string format_checkpoints(const std::vector<LogCheckpoint>& checkpoints);

util::Result<LogHistory> read_log_history_with_checkpoint(
    const util::Sysroot& sysroot, bool use_cache, int fd, const struct stat& st,
    const NewestFirstTransactions::Options& options);

}  // namespace tessera::log

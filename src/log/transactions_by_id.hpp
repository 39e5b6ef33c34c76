#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alpm/pacman_conf.hpp"
#include "log/log_transactions.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

// Transactions of pacman's log named by their place and their content.
//
// An id is "OFFSET-DIGEST": the byte offset in the log of the line the
// transaction began at (its "transaction started" line, or its first change
// under pacman before 4.2) and, in 16 hexadecimal digits, the digest of that
// line and of every change line it holds. pacman only appends to its log,
// so both stay as they are while it grows; once the log is rotated,
// truncated or rewritten, the offset leads to another line or the digest
// to other lines, and the id names nothing.
namespace tessera::log {

std::string transaction_id(const log::Transaction& transaction);

struct TransactionId {
    uint64_t offset = 0;
    uint64_t digest = 0;
};

// Nothing for a text that is not an id's form.
std::optional<TransactionId> parse_transaction_id(std::string_view text);
// Fails for such a text: "Invalid transaction id 'TEXT'".
util::Status check_transaction_id(std::string_view text);

// pacman's log (LogFile of pacman.conf, under the sysroot), open for
// reading, and its size when opened: pacman may be appending.
struct OpenLog {
    std::string path;
    util::Fd fd;
    uint64_t size = 0;
    struct stat st {};  // when it was opened
};

// Only a regular file is read; a FIFO in its place does not block. The
// error's message is "Failed to read pacman's log PATH".
util::Result<OpenLog> open_pacman_log(const util::Sysroot& sysroot, const alpm::PacmanConf& conf);

// The transaction `id` names, with `changed_later` filled, or the newest
// one without an id. Fails when no transaction has that id ("Transaction ID
// is not in pacman's log PATH ...") or the log holds none.
util::Result<log::Transaction> find_transaction(const OpenLog& log,
                                                const std::optional<std::string>& id);

// The oldest transaction that began at or after `from`: the one a run of
// pacman made when `from` was the log's size before it ran.
util::Result<std::optional<log::Transaction>> transaction_since(const OpenLog& log, uint64_t from);

// For a run of pacman: the log's size before it (nothing when the log
// cannot be read), then the id of the transaction it made (nothing when it
// made none, or the log cannot be read).
std::optional<uint64_t> pacman_log_size(const util::Sysroot& sysroot, const alpm::PacmanConf& conf);
std::optional<std::string> transaction_made_since(const util::Sysroot& sysroot,
                                                  const alpm::PacmanConf& conf,
                                                  std::optional<uint64_t> size_before);

}  // namespace tessera::log

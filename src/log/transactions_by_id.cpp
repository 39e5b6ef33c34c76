/*
 * Turns transactions into ids and back, and finds them by walking the log backwards from its end.
 * The searches share newest_until: each passes a test on the transactions gathered so far and then
 * picks its result from that newest-first page. Around a run of pacman, pacman_log_size is called
 * before it and transaction_made_since after it, with the byte size as the only link between the
 * two.
 */
#include "log/transactions_by_id.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "log/log_history.hpp"
#include "util/in_root.hpp"
#include "util/number.hpp"
#include "util/reverse_lines.hpp"
#include "util/text.hpp"

namespace tessera::log {

namespace {

// Reads transactions newest first until `enough` says the page holds what
// is wanted, or the log's beginning.
template <class Enough>
util::Result<std::vector<log::Transaction>> newest_until(const OpenLog& log, Enough enough) {
    // No paging here: with the largest limit, `enough` alone decides how far back the reading
    // goes.
    log::NewestFirstTransactions reader({.package = std::nullopt,
                                         .page_offset = 0,
                                         .page_limit = std::numeric_limits<size_t>::max()});
    // Ends at the size taken when the log was opened, so lines appended since are not seen.
    util::ReverseLines lines(log.fd.get(), 0, log.size, log::LOG_LINE_LIMIT);
    bool stopped = false;
    for (;;) {
        TRY_ASSIGN(auto line, lines.next());
        if (!line) break;
        reader.feed({line->text, line->too_long, line->unterminated, line->offset});
        // `enough` is only asked about a page that holds something, which lets the callers use
        // page.back(), the oldest transaction so far, unchecked.
        if (!reader.page().empty() && enough(reader.page())) {
            stopped = true;
            break;
        }
    }
    if (!stopped) reader.finish();
    return reader.take_page();
}

}  // namespace

std::string transaction_id(const log::Transaction& transaction) {
    // The zero padding matters: parse_transaction_id refuses a digest of fewer than 16 digits.
    return fmt::format("{}-{:016x}", transaction.offset, transaction.digest);
}

std::optional<TransactionId> parse_transaction_id(std::string_view text) {
    size_t dash = text.find('-');
    // The test for a missing dash has to come first: with npos the subtraction wraps round to
    // text.size(), and 16 characters without a dash would pass.
    if (dash == std::string_view::npos || text.size() - dash - 1 != 16) return std::nullopt;
    auto offset = util::parse_unsigned_decimal(text.substr(0, dash));
    if (!offset) return std::nullopt;
    uint64_t digest = 0;
    for (char c : text.substr(dash + 1)) {
        // Capital letters are refused, as transaction_id writes none. "12-00000000000000ff" gives
        // offset 12 and digest 255; 16 digits of 4 bits fill the 64 exactly.
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return std::nullopt;
        digest = digest << 4 | static_cast<uint64_t>(value);
    }
    return TransactionId{*offset, digest};
}

util::Status check_transaction_id(std::string_view text) {
    if (parse_transaction_id(text)) return {};
    return std::unexpected(
        util::make_error(fmt::format("Invalid transaction id '{}'", util::printable(text)),
                         "an id is OFFSET-DIGEST, as history gives it"));
}

util::Result<OpenLog> open_pacman_log(const util::Sysroot& sysroot, const alpm::PacmanConf& conf) {
    const std::string log = conf.log_file.value_or("");
    OpenLog open;
    open.path = util::shown_in_root(sysroot, log);
    std::string failure = fmt::format("Failed to read pacman's log {}", open.path);
    // Not blocking on a FIFO put in its place; only a regular file is read.
    auto fd = util::open_in_root(sysroot, log, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(util::make_error(failure, std::move(fd.error())));
    struct stat st {};
    // Asked of the open descriptor, not the path, so type and size belong to the very file that is
    // read.
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(util::system_error(failure, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(util::make_error(failure, "it is not a regular file"));
    open.fd = std::move(*fd);
    open.size = static_cast<uint64_t>(st.st_size);
    open.st = st;
    return open;
}

util::Result<log::Transaction> find_transaction(const OpenLog& log,
                                                const std::optional<std::string>& id) {
    std::optional<TransactionId> wanted;
    if (id) {
        // A malformed id must fail here: left empty, `wanted` would mean the newest transaction.
        TRY(check_transaction_id(*id));
        wanted = parse_transaction_id(*id);
    }
    auto found = newest_until(log, [&](const std::vector<log::Transaction>& page) {
        // Offsets fall as the reading goes back, so nothing older can match. With transactions at
        // 400, 250 and 100, a wanted 250 stops at the second, and so does 300, which then matches
        // none.
        return !wanted || page.back().offset <= wanted->offset;
    });
    if (!found) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to read pacman's log {}", log.path), std::move(found.error())));
    }
    if (!wanted) {
        if (found->empty())
            return std::unexpected(
                util::make_error(fmt::format("pacman's log {} holds no transaction", log.path)));
        return std::move(found->front());
    }
    for (auto& transaction : *found) {
        if (transaction.offset == wanted->offset && transaction.digest == wanted->digest)
            return std::move(transaction);
    }
    return std::unexpected(util::make_error(
        fmt::format("Transaction {} is not in pacman's log {}", *id, log.path),
        "the log was rotated, truncated or rewritten since the id was given; nothing was "
        "changed"));
}

util::Result<std::optional<log::Transaction>> transaction_since(const OpenLog& log, uint64_t from) {
    TRY_ASSIGN(auto found, newest_until(log, [&](const std::vector<log::Transaction>& page) {
                   return page.back().offset < from;
               }));
    // From the oldest up, since the page is newest first: with `from` 500 and transactions at 900,
    // 620 and 480, 480 ended the reading and 620 is returned.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (it->offset >= from) return std::move(*it);
    }
    return std::nullopt;
}

std::optional<uint64_t> pacman_log_size(const util::Sysroot& sysroot,
                                        const alpm::PacmanConf& conf) {
    auto log = open_pacman_log(sysroot, conf);
    if (!log) return std::nullopt;
    return log->size;
}

std::optional<std::string> transaction_made_since(const util::Sysroot& sysroot,
                                                  const alpm::PacmanConf& conf,
                                                  std::optional<uint64_t> size_before) {
    if (!size_before) return std::nullopt;
    // Opened anew, because an OpenLog from before the run would end at its old size and miss what
    // pacman appended.
    auto log = open_pacman_log(sysroot, conf);
    if (!log) return std::nullopt;
    auto made = transaction_since(*log, *size_before);
    if (!made || !*made) return std::nullopt;
    return transaction_id(**made);
}

}  // namespace tessera::log

/*
 * Reads one page of transactions from the end of the log and counts all the rest. A single
 * backward reader fills the page; once it stands at a "Running" line with enough log left before
 * it, the remainder is split at other such lines and counted by threads. Counts of separate parts
 * can simply be added because the cuts fall between runs. A prefix counted earlier replaces the
 * reading of its bytes, and the prefix reached this time is handed back for the next call.
 */
#include "log/log_history.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "util/reverse_lines.hpp"

namespace tessera::log {

namespace {

// An older part smaller than this is read on by the first reader.
constexpr uint64_t PARALLEL_FROM = uint64_t{2} << 20;
constexpr unsigned MAX_READERS = 8;
// Where a part begins is looked for in blocks of this size; a "Running"
// line longer than that is never chosen.
constexpr size_t SCAN_BLOCK = size_t{64} << 10;

struct Counts {
    uint64_t total = 0;
    uint64_t skipped_lines = 0;
};

util::Result<Counts> count_part(int fd, uint64_t begin, uint64_t end,
                                const std::optional<std::string>& package) {
    // A page of no entries: this reader is here for its counts alone.
    NewestFirstTransactions counter({.package = package, .page_offset = 0, .page_limit = 0});
    util::ReverseLines lines(fd, begin, end, LOG_LINE_LIMIT);
    for (;;) {
        TRY_ASSIGN(auto line, lines.next());
        if (!line) break;
        counter.feed({line->text, line->too_long, line->unterminated, line->offset});
    }
    // A part that begins at a "Running" line leaves nothing for finish().
    counter.finish();
    return Counts{counter.total(), counter.skipped_lines()};
}

// pread takes its own position and leaves the descriptor's alone, so concurrent readers can share
// `fd`. A short read is continued; the end of the file is an error, since the caller asked for
// bytes that were there when the size was taken.
util::Status read_exactly(int fd, char* buffer, size_t size, uint64_t at) {
    while (size > 0) {
        ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(util::errno_error(errno));
        if (n == 0)
            return std::unexpected(util::Error{"the file shrank while it was read", {}, EIO});
        buffer += n;
        size -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return {};
}

// The offset of the first "Running" line that begins after `from` and ends
// before `limit`, if any.
util::Result<std::optional<uint64_t>> next_running_line(int fd, uint64_t from, uint64_t limit) {
    std::vector<char> block(SCAN_BLOCK);
    bool at_line_start = false;  // `from` may be inside a line
    for (uint64_t pos = from; pos < limit;) {
        size_t size = static_cast<size_t>(std::min<uint64_t>(SCAN_BLOCK, limit - pos));
        TRY(read_exactly(fd, block.data(), size, pos));
        std::string_view text(block.data(), size);
        size_t start = 0;
        // The bytes up to the first newline are the tail of a line that began earlier. Even if
        // `from` is itself a line start, that line is passed over.
        if (!at_line_start) {
            size_t newline = text.find('\n');
            if (newline == std::string_view::npos) {
                pos += size;
                continue;
            }
            start = newline + 1;
        }
        for (size_t newline; (newline = text.find('\n', start)) != std::string_view::npos;
             start = newline + 1) {
            auto line = parse_log_line(text.substr(start, newline - start));
            if (line && parse_running_command(*line)) return pos + start;
        }
        // The line cut by the block's end is read again from its start, unless
        // it began the block: then it is longer than the block, and passed by.
        at_line_start = start > 0;
        // If the last newline of a 65536-byte block is at 65000, `start` is 65001 and the next
        // block begins there, at a line start. With no newline at all the whole block is skipped,
        // so `pos` grows on each pass and the loop ends.
        pos += start > 0 ? start : size;
    }
    return std::nullopt;
}

util::Result<Counts> count_in_parts(int fd, uint64_t begin, uint64_t end,
                                    const std::optional<std::string>& package) {
    // hardware_concurrency may return 0 when the number is not known; the clamp makes that one
    // reader.
    unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1U, MAX_READERS);
    if (end - begin < PARALLEL_FROM) readers = 1;
    std::vector<uint64_t> cuts = {begin};
    for (unsigned i = 1; i < readers; ++i) {
        // Evenly spaced places, each then moved forward to a "Running" line: 8 MiB from 0 with
        // four readers gives 2, 4 and 6 MiB.
        uint64_t nominal = begin + (end - begin) / readers * i;
        // The search for the previous cut may have run past this place; searching again from here
        // would find that same cut or an earlier one.
        if (nominal <= cuts.back()) continue;
        TRY_ASSIGN(auto cut, next_running_line(fd, nominal, end));
        if (cut && *cut > cuts.back()) cuts.push_back(*cut);
    }
    cuts.push_back(end);
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<util::Result<Counts>> results(cuts.size() - 1);
    {
        // The end of this block joins the threads, so the results are complete when they are read
        // below.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            // `i` is captured by copy because the loop changes it while the threads run.
            threads.emplace_back(
                [&, i] { results[i] = count_part(fd, cuts[i], cuts[i + 1], package); });
        }
    }
    Counts counts;
    for (auto& result : results) {
        if (!result) return std::unexpected(std::move(result.error()));
        counts.total += result->total;
        counts.skipped_lines += result->skipped_lines;
    }
    return counts;
}

}  // namespace

util::Result<LogHistory> read_log_history(int fd, uint64_t size,
                                          const NewestFirstTransactions::Options& options,
                                          const std::optional<CountedPrefix>& known,
                                          std::optional<CountedPrefix>* reached) {
    NewestFirstTransactions reader(options);
    util::ReverseLines lines(fd, 0, size, LOG_LINE_LIMIT);
    // Counts add up across a run start: those of [known, size) are the
    // reader's when it passes the known offset.
    uint64_t parallel_from = PARALLEL_FROM + (known ? known->offset : 0);
    std::optional<Counts> after_known;
    std::optional<uint64_t> cut;
    for (;;) {
        TRY_ASSIGN(auto line, lines.next());
        if (!line) break;
        reader.feed({line->text, line->too_long, line->unterminated, line->offset});
        // Stopping or taking counts is only right between runs; elsewhere the reader still holds
        // changes whose "Running" line lies further back.
        if (!reader.at_run_start()) continue;
        if (known && line->offset == known->offset)
            after_known = Counts{reader.total(), reader.skipped_lines()};
        // A full page alone is not enough to stop. With a known offset of 10 MiB the reader stops
        // at or after 12 MiB and leaves the gap to the threads; closer than that, it reads on to
        // 10 MiB itself and needs no threads.
        if (reader.page_complete() && (after_known || line->offset >= parallel_from)) {
            cut = line->offset;
            break;
        }
    }
    // Here the log was read to its first byte, so what precedes the oldest "Running" line must
    // still be settled. After a cut nothing is pending.
    if (!cut) reader.finish();
    LogHistory history{reader.total(), reader.skipped_lines(), reader.take_page()};
    if (after_known) {
        history.total = known->total + after_known->total;
        history.skipped_lines = known->skipped_lines + after_known->skipped_lines;
        // The reader may have gone past the known offset to fill the page. With 500 known and 20
        // after it the total is 520; if the reader had counted 60 at the cut, the prefix before
        // the cut holds 460.
        if (reached != nullptr && cut) {
            *reached = CountedPrefix{*cut, history.total - reader.total(),
                                     history.skipped_lines - reader.skipped_lines()};
        }
    } else if (cut) {
        Counts older;
        uint64_t begin = 0;
        // The known counts cover [0, known offset), so only the stretch from there to the cut is
        // counted.
        if (known && known->offset < *cut) {
            older = Counts{known->total, known->skipped_lines};
            begin = known->offset;
        }
        TRY_ASSIGN(Counts rest, count_in_parts(fd, begin, *cut, options.package));
        older.total += rest.total;
        older.skipped_lines += rest.skipped_lines;
        history.total += older.total;
        history.skipped_lines += older.skipped_lines;
        if (reached != nullptr) *reached = CountedPrefix{*cut, older.total, older.skipped_lines};
    }
    return history;
}

// Looks at one block only, so a line longer than that gives false, as do a failed read and an
// offset at the end of the file. For the checkpoint that means counting again, not a wrong total.
bool running_line_at(int fd, uint64_t offset) {
    std::vector<char> block(SCAN_BLOCK);
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n <= 0) return false;
    std::string_view text(block.data(), static_cast<size_t>(n));
    size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return false;
    auto line = parse_log_line(text.substr(0, newline));
    return line && parse_running_command(*line);
}

}  // namespace tessera::log

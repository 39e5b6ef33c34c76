/*
 * Speeds up the paged log read by remembering, per package filter, how much an earlier call had
 * counted. A read loads the checkpoint file, checks the entry for its filter against the open log,
 * and passes it on as a known prefix. If the read reports a prefix ending elsewhere, the entry is
 * replaced and the file written again. An unusable cache directory, file or entry only means more
 * counting, while an error from reading the log itself is returned.
 */
#include "log/log_checkpoint.hpp"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "util/cache_files.hpp"

namespace tessera::log {

namespace {

const std::string FILE_NAME = "checkpoints";
constexpr std::string_view HEADER = "tessera-history-checkpoints 1";
// The unfiltered history takes one of these places too.
constexpr size_t MAX_FILTERS = 8;
constexpr uint64_t SAMPLE = 4096;
constexpr size_t FILE_LIMIT = size_t{64} << 10;

// The CRC-32 of the log's bytes [begin, end), or nothing when they cannot
// all be read.
std::optional<uint64_t> crc_of(int fd, uint64_t begin, uint64_t end) {
    std::string bytes(end - begin, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(begin + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file now ends before `end`. A CRC over fewer bytes must not stand for the
        // whole range, so there is no result.
        if (n <= 0) return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::optional<uint64_t> head_crc(int fd, uint64_t offset) {
    return crc_of(fd, 0, std::min(offset, SAMPLE));
}

// Below 4096 both samples are the same bytes, [0, offset). At offset 10000 the head is [0, 4096)
// and the tail [5904, 10000).
std::optional<uint64_t> tail_crc(int fd, uint64_t offset) {
    return crc_of(fd, offset - std::min(offset, SAMPLE), offset);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = text.find(separator, start);
        // For the last part `end` is npos, and substr cuts the huge count down to what is left.
        // Text that ends with the separator gives a final empty part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Keeps spaces and newlines in a filter from being taken for field and line separators: "vim" is
// stored as "76696d".
std::string hex(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        out.push_back(DIGITS[c >> 4]);
        out.push_back(DIGITS[c & 15]);
    }
    return out;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops quietly at the first character that is no hex digit: "7g" gives 7 with
        // `end` one short, so both checks are needed.
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

}  // namespace

std::optional<std::vector<LogCheckpoint>> parse_checkpoints(std::string_view text) {
    std::vector<LogCheckpoint> checkpoints;
    auto lines = split(text, '\n');
    if (lines.empty() || lines.front() != HEADER) return std::nullopt;
    for (size_t i = 1; i < lines.size(); ++i) {
        // format_checkpoints ends each line with a newline, so the last part is empty. An empty
        // line anywhere else fails the field count.
        if (lines[i].empty() && i + 1 == lines.size()) break;
        auto fields = split(lines[i], ' ');
        if (fields.size() != 8) return std::nullopt;
        LogCheckpoint c;
        // The order must match the one format_checkpoints writes; a change to either needs a new
        // HEADER, or old files would be read with their fields mixed up.
        uint64_t* numbers[] = {&c.device,   &c.inode, &c.offset,       &c.head_crc,
                               &c.tail_crc, &c.total, &c.skipped_lines};
        for (size_t f = 0; f < 7; ++f) {
            std::string_view field = fields[f];
            auto [end, error] =
                std::from_chars(field.data(), field.data() + field.size(), *numbers[f]);
            if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        }
        // "-" is no filter, "=" alone is a filter on the empty string, and "=76696d" is "vim". The
        // "=" keeps the first two apart.
        if (fields[7] != "-") {
            if (fields[7].empty() || fields[7][0] != '=') return std::nullopt;
            c.package = unhex(fields[7].substr(1));
            if (!c.package) return std::nullopt;
        }
        checkpoints.push_back(std::move(c));
    }
    return checkpoints;
}

std::string format_checkpoints(const std::vector<LogCheckpoint>& checkpoints) {
    std::string text(HEADER);
    text += '\n';
    for (const LogCheckpoint& c : checkpoints) {
        for (uint64_t n :
             {c.device, c.inode, c.offset, c.head_crc, c.tail_crc, c.total, c.skipped_lines}) {
            text += std::to_string(n);
            text += ' ';
        }
        text += c.package ? "=" + hex(*c.package) : std::string("-");
        text += '\n';
    }
    return text;
}

util::Result<LogHistory> read_log_history_with_checkpoint(
    const util::Sysroot& sysroot, bool use_cache, int fd, const struct stat& st,
    const NewestFirstTransactions::Options& options) {
    auto size = static_cast<uint64_t>(st.st_size);
    if (!use_cache) return read_log_history(fd, size, options);
    util::Fd dir =
        util::open_cache_directory(sysroot, config::CACHE_DIR.directory,
                                   config::below_cache_dir(config::HISTORY_CHECKPOINT_DIR));
    std::vector<LogCheckpoint> checkpoints;
    if (dir) {
        if (auto text = util::read_trusted_file(dir.get(), FILE_NAME, FILE_LIMIT))
            checkpoints = parse_checkpoints(*text).value_or(std::vector<LogCheckpoint>{});
    }
    auto device = static_cast<uint64_t>(st.st_dev);
    auto inode = static_cast<uint64_t>(st.st_ino);
    std::optional<CountedPrefix> known;
    for (const LogCheckpoint& c : checkpoints) {
        // Only the first entry for this filter is looked at, hence the break below whether or not
        // it holds. Writing keeps one entry per filter.
        if (c.package != options.package) continue;
        // The cheap comparisons come first, and the offset is known to lie within the log before
        // anything is read there. A CRC that could not be computed is empty and equals no stored
        // number, so a failed read counts as a mismatch.
        if (c.device == device && c.inode == inode && c.offset <= size &&
            head_crc(fd, c.offset) == c.head_crc && tail_crc(fd, c.offset) == c.tail_crc &&
            running_line_at(fd, c.offset)) {
            known = CountedPrefix{c.offset, c.total, c.skipped_lines};
        }
        break;
    }
    std::optional<CountedPrefix> reached;
    TRY_ASSIGN(LogHistory history, read_log_history(fd, size, options, known, &reached));
    // Nothing is written when the prefix ends where the known one did: the stored entry already
    // says the same.
    if (dir && reached && (!known || reached->offset != known->offset)) {
        auto head = head_crc(fd, reached->offset);
        auto tail = tail_crc(fd, reached->offset);
        if (head && tail) {
            // The new entry replaces the old one of its filter and goes to the front, so the
            // resize below drops the entry written longest ago.
            std::erase_if(checkpoints,
                          [&](const LogCheckpoint& c) { return c.package == options.package; });
            checkpoints.insert(
                checkpoints.begin(),
                LogCheckpoint{device, inode, reached->offset, *head, *tail, reached->total,
                              reached->skipped_lines, options.package});
            if (checkpoints.size() > MAX_FILTERS) checkpoints.resize(MAX_FILTERS);
            // The answer is complete by now and does not depend on whether this write succeeds.
            util::write_cache_file(dir.get(), FILE_NAME, format_checkpoints(checkpoints));
        }
    }
    return history;
}

}  // namespace tessera::log

/*
 * Walks a byte range backwards and yields its lines last to first. A window of file bytes slides
 * towards the start of the range, and pos_ marks where the last returned line began. Each call
 * searches back from there for a "\n", moving the window when it holds none. Returned text points
 * into the buffer, which the next call may overwrite.
 */
#include "util/reverse_lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessera::util {

// An end before begin becomes an empty range. The window starts empty at end_, so nothing is read
// until the first call of next(). The buffer's size uses begin_ and end_, which must therefore
// stay declared before it.
ReverseLines::ReverseLines(int fd, uint64_t begin, uint64_t end, size_t longest_line)
    : fd_(fd),
      longest_line_(longest_line),
      begin_(begin),
      end_(end < begin ? begin : end),
      // Room for the longest line and the "\n" before it; a small range needs
      // no more than itself.
      buffer_(static_cast<size_t>(std::min<uint64_t>(longest_line, end_ - begin_)) + 1),
      window_begin_(end_),
      window_end_(end_),
      pos_(end_) {}

const char* ReverseLines::data(uint64_t offset) const {
    // Bytes are aligned to the buffer's end: with 100 bytes of buffer and window_end_ at 1000,
    // offset 990 is at index 90.
    return buffer_.data() + buffer_.size() - static_cast<size_t>(window_end_ - offset);
}

Status ReverseLines::read_into(char* at, uint64_t from, uint64_t to) const {
    while (from < to) {
        ssize_t n = ::pread(fd_, at, static_cast<size_t>(to - from), static_cast<off_t>(from));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        // pread returns 0 at the end of the file; without this check the loop would never finish.
        if (n == 0) {
            return std::unexpected(Error{"the file shrank while it was read", {}, EIO});
        }
        at += n;
        from += static_cast<uint64_t>(n);
    }
    return {};
}

Status ReverseLines::extend(uint64_t keep_end) {
    size_t keep = static_cast<size_t>(keep_end - window_begin_);
    char* keep_at = buffer_.data() + buffer_.size() - keep;
    // Source and target may overlap, hence memmove. data() depends on window_end_, so the move
    // must come before that changes.
    if (keep > 0) std::memmove(keep_at, data(window_begin_), keep);
    window_end_ = keep_end;
    uint64_t room = buffer_.size() - keep;
    // Comparing the distance with the room avoids an unsigned wrap below zero: with begin_ 0,
    // window_begin_ 50 and room 80, from is 0.
    uint64_t from = window_begin_ - begin_ > room ? window_begin_ - room : begin_;
    TRY(read_into(buffer_.data() + buffer_.size() - keep - (window_begin_ - from), from,
                  window_begin_));
    window_begin_ = from;
    return {};
}

Status ReverseLines::read_before() {
    // Emptying the window first leaves extend nothing to keep, so the whole buffer is free for
    // earlier bytes.
    window_end_ = window_begin_;
    return extend(window_end_);
}

Result<std::optional<ReverseLines::Line>> ReverseLines::next() {
    if (pos_ <= begin_) return std::nullopt;
    Line line;
    uint64_t line_end = pos_ - 1;  // every line but the range's last ends before a "\n"
    if (first_) {
        first_ = false;
        TRY(extend(end_));
        line.unterminated = *data(end_ - 1) != '\n';
        if (line.unterminated) line_end = end_;
    }
    for (;;) {
        const char* base = data(window_begin_);
        const void* newline = ::memrchr(base, '\n', static_cast<size_t>(line_end - window_begin_));
        // With no "\n" left before it, a line starts at the range's own beginning.
        if (newline != nullptr || window_begin_ == begin_) {
            uint64_t start =
                newline == nullptr
                    ? begin_
                    : window_begin_ +
                          static_cast<uint64_t>(static_cast<const char*>(newline) - base) + 1;
            pos_ = start;
            line.offset = start;
            // The same rule wherever the range begins.
            line.too_long = line_end - start > longest_line_;
            if (!line.too_long)
                line.text = std::string_view(data(start), static_cast<size_t>(line_end - start));
            return line;
        }
        // Bytes past line_end are no longer needed, so dropping them makes room to read further
        // back. If none can be dropped, the line already fills the buffer: with a longest_line of
        // 10, that is 11 bytes.
        if (line_end - window_begin_ < buffer_.size()) {
            TRY(extend(line_end));
            continue;
        }
        // Longer than the buffer: only where it begins is wanted.
        line.too_long = true;
        // Goes back one bufferful at a time, keeping nothing of the line, so memory stays fixed
        // however long it is.
        for (;;) {
            TRY(read_before());
            base = data(window_begin_);
            newline = ::memrchr(base, '\n', static_cast<size_t>(window_end_ - window_begin_));
            if (newline != nullptr || window_begin_ == begin_) break;
        }
        uint64_t start = newline == nullptr
                             ? begin_
                             : window_begin_ +
                                   static_cast<uint64_t>(static_cast<const char*>(newline) - base) +
                                   1;
        pos_ = start;
        line.offset = start;
        return line;
    }
}

}  // namespace tessera::util

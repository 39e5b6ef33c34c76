#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::util {

// Reads the lines of the bytes [begin, end) of an open file from the last to
// the first through one buffer of a fixed size, so that a file of any size
// is read in constant memory, newest line first for a log.
class ReverseLines {
public:
    struct Line {
        std::string_view text;  // without its "\n"; valid until the next call
        uint64_t offset = 0;    // of its first byte in the file
        bool too_long = false;  // longer than `longest_line`: `text` is empty
        // The range's last line, which does not end in "\n" (a line still
        // being written, or a file cut short).
        bool unterminated = false;
    };

    // `fd` is borrowed and read with pread only; `longest_line` is the
    // longest line returned whole.
    ReverseLines(int fd, uint64_t begin, uint64_t end, size_t longest_line);

    // The line before the last one returned, or nullopt after the first one.
    // A file that ends before `end` (it shrank while read) is an error.
    Result<std::optional<Line>> next();

private:
    // The buffer holds the file's bytes [window_begin_, window_end_) at its
    // end; `data(offset)` is where one of them is.
    const char* data(uint64_t offset) const;
    // Keeps [window_begin_, keep_end) and reads as much before it as fits.
    Status extend(uint64_t keep_end);
    // Replaces the window with as much as fits before window_begin_.
    Status read_before();
    Status read_into(char* at, uint64_t from, uint64_t to) const;

    int fd_;
    size_t longest_line_;
    uint64_t begin_;
    uint64_t end_;
    std::vector<char> buffer_;
    uint64_t window_begin_;
    uint64_t window_end_;
    uint64_t pos_;  // everything from here on has been returned
    bool first_ = true;
};

}  // namespace tessera::util

#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/action.hpp"

namespace tessera::transaction {

// What a record keeps of the lines pacman prints while it changes the
// system (its output and errors read as one stream, in the order printed),
// in memory that does not grow with them: the last lines, and every "error:"
// and "warning:" line (its own, its hooks' and its scriptlets'), prefixed by
// the step it came from.
class PacmanLines {
public:
    static constexpr size_t TAIL_LINES = 20;
    static constexpr size_t MAX_WARNINGS = 200;

    // `known`: warnings the record holds already (libalpm's, from the
    // preview); pacman's line with the same text is not said twice.
    explicit PacmanLines(const std::vector<std::string>& known = {})
        : known_(known.begin(), known.end()) {}

    // One line as pacman printed it, with the progress event it was read as.
    void read(std::string_view line, const models::ProgressEvent& event);

    // The last TAIL_LINES lines, each ending in "\n".
    std::string tail() const;
    // The last "error:" line, or the last line when none; "" when it printed
    // nothing.
    std::string last_line() const;
    // In the order printed, at most MAX_WARNINGS, then one entry saying how
    // many more were left out.
    std::vector<std::string> warnings() const;
    // Whether any "error:" line was printed.
    bool printed_error() const { return printed_error_; }

private:
    void follow_step(const models::ProgressEvent& event);

    std::deque<std::string> tail_;
    std::string last_error_;
    std::string step_;
    std::vector<std::string> warnings_;
    size_t left_out_ = 0;
    bool printed_error_ = false;
    std::multiset<std::string, std::less<>> known_;
};

}  // namespace tessera::transaction

/*
 * Boils pacman's lines down to what a record keeps. Each line goes through read, which stores it
 * in the tail, lets its event update the current step, and then files it if it is an error or a
 * warning; the accessors can be called at any point and give the state so far.
 */
#include "transaction/pacman_lines.hpp"

#include <fmt/format.h>

namespace tessera::transaction {

namespace {

constexpr std::string_view ERROR_PREFIX = "error: ";
constexpr std::string_view WARNING_PREFIX = "warning: ";

// pacman's line for a step without its ":: " and "...".
std::string step_text(std::string_view line) {
    if (line.starts_with(":: ")) line.remove_prefix(3);
    if (line.ends_with("...")) line.remove_suffix(3);
    return std::string(line);
}

}  // namespace

void PacmanLines::follow_step(const models::ProgressEvent& event) {
    const std::string& kind = event.event;
    if (kind == "sync" || kind == "step" || kind == "hooks" || kind == "install" ||
        kind == "upgrade" || kind == "reinstall" || kind == "downgrade" || kind == "remove") {
        step_ = step_text(event.line);
    } else if (kind == "hook" && event.name) {
        step_ = fmt::format("hook '{}'", step_text(*event.name));
    }
    // A database, a download, any other line: still the same step.
}

void PacmanLines::read(std::string_view line, const models::ProgressEvent& event) {
    tail_.emplace_back(line);
    if (tail_.size() > TAIL_LINES) tail_.pop_front();
    follow_step(event);
    bool error = line.starts_with(ERROR_PREFIX);
    if (!error && !line.starts_with(WARNING_PREFIX)) return;
    if (error) {
        printed_error_ = true;
        last_error_ = line;
    }
    if (!error) {
        // Erases one match, not all: a warning the preview gave once hides one such line, and a
        // second one is kept.
        auto known = known_.find(line.substr(WARNING_PREFIX.size()));
        if (known != known_.end()) {
            known_.erase(known);
            return;
        }
    }
    // Past the limit lines are only counted: of 203, the first 200 are kept and warnings() adds an
    // entry for the other 3.
    if (warnings_.size() == MAX_WARNINGS) {
        ++left_out_;
        return;
    }
    warnings_.push_back(step_.empty() ? std::string(line) : fmt::format("{}: {}", step_, line));
}

std::string PacmanLines::tail() const {
    std::string text;
    for (const auto& line : tail_) text.append(line).append("\n");
    return text;
}

std::string PacmanLines::last_line() const {
    // Kept apart from the tail, so an error is still found after more than TAIL_LINES further
    // lines.
    if (printed_error_) return last_error_;
    return tail_.empty() ? std::string() : tail_.back();
}

std::vector<std::string> PacmanLines::warnings() const {
    std::vector<std::string> all = warnings_;
    if (left_out_ > 0) {
        all.push_back(
            fmt::format("{} more error and warning lines of pacman were left out", left_out_));
    }
    return all;
}

}  // namespace tessera::transaction

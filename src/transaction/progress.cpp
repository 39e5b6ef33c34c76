/*
 * Turns pacman's output, line by line, into progress events and writes them out as one JSON text
 * per line. ProgressReader::read tries the known forms in a fixed order and falls back to a plain
 * "output" event, so no line is lost. It remembers whether the databases are being synchronized
 * and how many packages it has seen, so lines must be given in the order printed. The totals it
 * counts towards come from the preview, through totals_of.
 */
#include "transaction/progress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "util/file.hpp"

namespace tessera::transaction {

namespace {

using models::ProgressEvent;

// The steps pacman announces on a line of their own.
constexpr std::array<std::string_view, 12> STEPS = {
    ":: Starting full system upgrade...",
    "resolving dependencies...",
    "looking for conflicting packages...",
    ":: Retrieving packages...",
    "checking keyring...",
    "downloading required keys...",
    "checking package integrity...",
    "loading package files...",
    "checking for file conflicts...",
    "checking available disk space...",
    ":: Processing package changes...",
    "checking dependencies...",
};

// pacman's line for each package it adds, and the event's name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ADDING = {{
    {"installing ", "install"},
    {"upgrading ", "upgrade"},
    {"reinstalling ", "reinstall"},
    {"downgrading ", "downgrade"},
}};

// What lies between `prefix` and `suffix`, when the line is just that and
// it is one word.
std::optional<std::string> between(std::string_view line, std::string_view prefix,
                                   std::string_view suffix) {
    // The <= refuses an empty middle and also keeps the length computed below from wrapping around
    // when prefix and suffix would overlap.
    if (line.size() <= prefix.size() + suffix.size() || !line.starts_with(prefix) ||
        !line.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view middle =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (middle.find(' ') != std::string_view::npos) return std::nullopt;
    return std::string(middle);
}

// "(3/12) Arming ConditionNeedsUpdate...", the numbers padded to one width.
bool read_hook(std::string_view line, ProgressEvent& event) {
    if (!line.starts_with('(')) return false;
    size_t close = line.find(") ");
    size_t slash = line.find('/');
    // A slash after the parenthesis belongs to the text, as in "(note) a/b"; without this check
    // the length of the second number would wrap around.
    if (close == std::string_view::npos || slash == std::string_view::npos || slash > close)
        return false;
    auto number = [](std::string_view text) -> std::optional<int64_t> {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        // At most nine digits, so the value cannot overflow and needs no check in the loop.
        if (text.empty() || text.size() > 9) return std::nullopt;
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    // For "( 3/12) Arming..." the slash is at 3 and the parenthesis at 6, which gives " 3" and
    // "12", so 3 of 12; the name starts at 8.
    auto position = number(line.substr(1, slash - 1));
    auto total = number(line.substr(slash + 1, close - slash - 1));
    if (!position || !total || close + 2 >= line.size()) return false;
    // The event is filled in only once all parts have been read, so a line that returns false
    // leaves it as it was.
    event.event = "hook";
    event.name = std::string(line.substr(close + 2));
    event.position = position;
    event.total = total;
    return true;
}

}  // namespace

ProgressEvent ProgressReader::read(util::OutputStream stream, std::string_view line) {
    ProgressEvent event{.event = "output",
                        .name = std::nullopt,
                        .position = std::nullopt,
                        .total = std::nullopt,
                        .line = std::string(line)};
    // Tested before everything else, so a message never ends the synchronizing state or moves a
    // counter.
    if (stream == util::OutputStream::Err || line.starts_with("error: ") ||
        line.starts_with("warning: ")) {
        event.event = "message";
        return event;
    }
    auto counted = [&event](std::string kind, std::string name, int64_t& seen, int64_t total) {
        event.event = std::move(kind);
        event.name = std::move(name);
        // `seen` refers to the reader's own counter, so the position carries over to the next
        // line. With a total of 2, the third package is reported as 3 of 3.
        event.position = ++seen;
        // A preview that missed a package must not put the bar past its end.
        event.total = std::max(total, seen);
    };
    if (line == ":: Synchronizing package databases...") {
        syncing_ = true;
        event.event = "sync";
        return event;
    }
    // Any other "::" line ends the synchronizing. Until then " core downloading..." names a
    // database; afterwards the same form names a package file and is counted as a download.
    if (line.starts_with("::")) syncing_ = false;
    if (syncing_) {
        for (std::string_view suffix :
             {" downloading...", " is up to date", " failed to download"}) {
            if (auto db = between(line, " ", suffix)) {
                event.event = "database";
                event.name = std::move(db);
                return event;
            }
        }
    }
    for (std::string_view step : STEPS) {
        if (line == step) {
            event.event = "step";
            return event;
        }
    }
    if (auto file = between(line, " ", " downloading...")) {
        counted("download", std::move(*file), seen_.downloads, totals_.downloads);
        return event;
    }
    for (const auto& [prefix, kind] : ADDING) {
        if (auto name = between(line, prefix, "...")) {
            // The four kinds share one counter, because the preview's install list is one total
            // for all of them: an upgrade after two installs is number 3.
            counted(std::string(kind), std::move(*name), seen_.installs, totals_.installs);
            return event;
        }
    }
    if (auto name = between(line, "removing ", "...")) {
        counted("remove", std::move(*name), seen_.removals, totals_.removals);
        return event;
    }
    if (line == ":: Running pre-transaction hooks..." ||
        line == ":: Running post-transaction hooks...") {
        event.event = "hooks";
        return event;
    }
    // The result is not needed: if this is no hook line either, the event stays "output".
    read_hook(line, event);
    return event;
}

void ProgressWriter::write(const ProgressEvent& event) {
    if (broken_) return;
    auto text = models::to_json_text(event);
    // An event that cannot be made into JSON is skipped by itself; later ones are still written.
    if (!text) return;
    *text += '\n';
    // A reader that went away stops the events, never the transaction.
    if (!util::write_all(fd_, *text)) broken_ = true;
}

ProgressTotals totals_of(const std::vector<models::PlannedInstall>& install,
                         const std::vector<models::PlannedRemoval>& remove) {
    // Only packages with something to download count as downloads: of 5 installs with 2 whose
    // download size is 0, the totals are 5 installs and 3 downloads.
    return {
        .installs = static_cast<int64_t>(install.size()),
        .removals = static_cast<int64_t>(remove.size()),
        .downloads = std::count_if(install.begin(), install.end(),
                                   [](const auto& p) { return p.download_size > 0; }),
    };
}

}  // namespace tessera::transaction

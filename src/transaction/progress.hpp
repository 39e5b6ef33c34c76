#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/action.hpp"
#include "util/error.hpp"
#include "util/process.hpp"

namespace tessera::transaction {

// How many of each kind of step the transaction holds, from its preview.
struct ProgressTotals {
    int64_t installs = 0;  // installed, upgraded, reinstalled or downgraded
    int64_t removals = 0;
    int64_t downloads = 0;  // packages not in the cache
};

// Turns the lines pacman prints with --noprogressbar (in English) into
// progress events, counting the packages as it goes, as pacman's own bars
// count them: one count for what is added, another for what is removed.
class ProgressReader {
public:
    explicit ProgressReader(ProgressTotals totals) : totals_(totals) {}

    models::ProgressEvent read(util::OutputStream stream, std::string_view line);

private:
    ProgressTotals totals_;
    ProgressTotals seen_;
    bool syncing_ = false;  // after ":: Synchronizing package databases..."
};

// Writes events to a descriptor the caller opened, one JSON line each. A
// reader that goes away stops the events, never the action.
class ProgressWriter {
public:
    explicit ProgressWriter(int fd) : fd_(fd) {}

    void write(const models::ProgressEvent& event);

private:
    int fd_;
    bool broken_ = false;
};

// pacman's lines as events on the descriptor an action was given: the
// callback for PacmanCall::on_line, empty without a descriptor, valid while
// the sink lives. Taking the descriptor marks it close-on-exec: pacman and
// its hooks need not hold it, so that its reader sees the end when the
// backend is done.
class ProgressSink {
public:
    ProgressSink(std::optional<int> fd, ProgressTotals totals);
    ProgressSink(const ProgressSink&) = delete;
    ProgressSink& operator=(const ProgressSink&) = delete;
    util::LineCallback callback();

private:
    std::optional<ProgressReader> reader_;
    std::optional<ProgressWriter> writer_;
};

// The totals of a preview's plan.
ProgressTotals totals_of(const std::vector<models::PlannedInstall>& install,
                         const std::vector<models::PlannedRemoval>& remove);

}  // namespace tessera::transaction

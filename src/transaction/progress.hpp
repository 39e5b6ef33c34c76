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
// progress events (its errors and warnings by their stream, or, where both
// streams are read as one, by their "error: " and "warning: "), counting the packages as it goes,
// as pacman's own bars count them: one count for what is added, another for what is removed.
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

// The totals of a preview's plan.
ProgressTotals totals_of(const std::vector<models::PlannedInstall>& install,
                         const std::vector<models::PlannedRemoval>& remove);

}  // namespace tessera::transaction

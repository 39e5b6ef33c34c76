#pragma once

#include <optional>
#include <string_view>

#include "models/json.hpp"

// The statuses the records report, each with one table of the names they are
// written (and read back) as.
namespace tessera::models {

// What an action's record says happened. A dry run: Possible, Refused or
// NothingToDo. An action: NothingToDo (pacman was not run), Done,
// DoneWithErrors (pacman exited 0 but printed an error: a hook or a
// scriptlet failed) or Failed (pacman ran and failed).
enum class ActionStatus { Possible, Refused, NothingToDo, Done, DoneWithErrors, Failed };

// What a scheduled run did: Never (no run yet), Disabled, Checked, Upgraded,
// DoneWithErrors (upgraded, but pacman printed an error), LimitExceeded
// (nothing installed: more upgrades than allowed), HeldForNews (nothing
// installed: news asks for manual intervention), Failed.
enum class RunStatus {
    Never,
    Disabled,
    Checked,
    Upgraded,
    DoneWithErrors,
    LimitExceeded,
    HeldForNews,
    Failed
};

std::string_view status_name(ActionStatus status);
std::string_view status_name(RunStatus status);
std::optional<RunStatus> run_status_from_name(std::string_view name);

inline void write_json(JsonWriter& writer, ActionStatus status) {
    writer.write(status_name(status));
}
inline void write_json(JsonWriter& writer, RunStatus status) { writer.write(status_name(status)); }

}  // namespace tessera::models

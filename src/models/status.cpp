/*
 * Turns action and run statuses into the names the records carry, and run names back into
 * statuses. Both directions for a run go through one table, so a name that was written reads back
 * as the same status.
 */
#include "models/status.hpp"

#include <array>
#include <utility>

namespace tessera::models {

namespace {

constexpr std::array<std::pair<ActionStatus, std::string_view>, 6> ACTION_NAMES{{
    {ActionStatus::Possible, "possible"},
    {ActionStatus::Refused, "refused"},
    {ActionStatus::NothingToDo, "nothing_to_do"},
    {ActionStatus::Done, "done"},
    {ActionStatus::DoneWithErrors, "done_with_errors"},
    {ActionStatus::Failed, "failed"},
}};

constexpr std::array<std::pair<RunStatus, std::string_view>, 8> RUN_NAMES{{
    {RunStatus::Never, "never"},
    {RunStatus::Disabled, "disabled"},
    {RunStatus::Checked, "checked"},
    {RunStatus::Upgraded, "upgraded"},
    {RunStatus::DoneWithErrors, "done_with_errors"},
    {RunStatus::LimitExceeded, "limit_exceeded"},
    {RunStatus::HeldForNews, "held_for_news"},
    {RunStatus::Failed, "failed"},
}};

template <class E, size_t N>
std::string_view name_in(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
    for (const auto& [known, name] : names) {
        if (known == value) return name;
    }
    // A value without a row comes out as an empty string, not as an error, so a new enumerator
    // needs its row and a larger array size.
    return "";
}

}  // namespace

std::string_view status_name(ActionStatus status) { return name_in(ACTION_NAMES, status); }

std::string_view status_name(RunStatus status) { return name_in(RUN_NAMES, status); }

// The match is exact, case included: "checked" gives Checked, "Checked" gives nothing.
std::optional<RunStatus> run_status_from_name(std::string_view name) {
    for (const auto& [status, known] : RUN_NAMES) {
        if (known == name) return status;
    }
    return std::nullopt;
}

}  // namespace tessera::models

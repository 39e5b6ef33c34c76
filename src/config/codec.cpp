// The configuration's text form, read and written. It depends on nothing but
// nlohmann/json and the JSON decoder, so that the fuzz target can build it
// alone.
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "util/json_decode.hpp"

namespace tessera::config {

namespace {

namespace json = util::json;

constexpr json::Names<ScheduleMode> MODE_NAMES{"`check` or `upgrade`", mode_from_name};

constexpr json::Field<ScheduleConfig> SCHEDULE_FIELDS[] = {
    json::field<&ScheduleConfig::enabled>("enabled"),
    json::field<&ScheduleConfig::mode, MODE_NAMES>("mode"),
    json::field<&ScheduleConfig::schedule>("schedule"),
    json::field<&ScheduleConfig::max_packages>("max_packages"),
};
constexpr json::Record<ScheduleConfig> SCHEDULE{"ScheduleConfig", "schedules", SCHEDULE_FIELDS,
                                                json::Positional::AtMost};

constexpr json::Field<AppConfig> APP_FIELDS[] = {
    json::field<&AppConfig::ignored_packages>("ignored_packages"),
    json::field<&AppConfig::schedule, SCHEDULE>("schedule"),
};
constexpr json::Record<AppConfig> APP{"AppConfig", "configurations", APP_FIELDS,
                                      json::Positional::AtMost};

}  // namespace

std::string_view mode_name(ScheduleMode mode) {
    return mode == ScheduleMode::Upgrade ? "upgrade" : "check";
}

std::optional<ScheduleMode> mode_from_name(std::string_view name) {
    if (name == "check") return ScheduleMode::Check;
    if (name == "upgrade") return ScheduleMode::Upgrade;
    return std::nullopt;
}

util::Result<AppConfig> decode_config(std::string_view text) {
    return json::decode<AppConfig, APP>(text);
}

std::string encode_config(const AppConfig& config) {
    nlohmann::ordered_json schedule;
    schedule["enabled"] = config.schedule.enabled;
    schedule["mode"] = std::string(mode_name(config.schedule.mode));
    schedule["schedule"] = config.schedule.schedule;
    schedule["max_packages"] = config.schedule.max_packages;
    nlohmann::ordered_json json;
    json["ignored_packages"] = config.ignored_packages;
    json["schedule"] = std::move(schedule);
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tessera::config

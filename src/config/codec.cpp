// The configuration's text form, read and written. It depends on nothing but
// the JSON decoder and writer, so that the fuzz target can build it alone.
#include "config/app_config.hpp"
#include "models/json.hpp"
#include "util/json_decode.hpp"

namespace tessera::config {

namespace {

namespace json = util::json;

constexpr json::Names<ScheduleMode> MODE_NAMES{"`check` or `upgrade`", mode_from_name};

// The keys are spelled here for reading and again in encode_config for writing. A field added to
// one alone would be either lost on save or written without being read back.
constexpr json::Field<ScheduleConfig> SCHEDULE_FIELDS[] = {
    json::field<&ScheduleConfig::enabled>("enabled"),
    json::field<&ScheduleConfig::mode, MODE_NAMES>("mode"),
    json::field<&ScheduleConfig::schedule>("schedule"),
    json::field<&ScheduleConfig::max_packages>("max_packages"),
};
constexpr json::Record<ScheduleConfig> SCHEDULE{"ScheduleConfig", "schedules", SCHEDULE_FIELDS,
                                                json::Positional::AtMost};

// SCHEDULE is a template argument of the nested field, so it has to be defined, as a constant,
// before this table.
constexpr json::Field<AppConfig> APP_FIELDS[] = {
    json::field<&AppConfig::ignored_packages>("ignored_packages"),
    json::field<&AppConfig::schedule, SCHEDULE>("schedule"),
};
constexpr json::Record<AppConfig> APP{"AppConfig", "configurations", APP_FIELDS,
                                      json::Positional::AtMost};

}  // namespace

std::string_view mode_name(ScheduleMode mode) {
    // Every value other than Upgrade is written as "check", so a new mode needs a branch here and
    // in mode_from_name.
    return mode == ScheduleMode::Upgrade ? "upgrade" : "check";
}

std::optional<ScheduleMode> mode_from_name(std::string_view name) {
    // The match is exact: "Check" or an empty name gives nullopt.
    if (name == "check") return ScheduleMode::Check;
    if (name == "upgrade") return ScheduleMode::Upgrade;
    return std::nullopt;
}

util::Result<AppConfig> decode_config(std::string_view text) {
    return json::decode<AppConfig, APP>(text);
}

std::string encode_config(const AppConfig& config) {
    models::JsonWriter writer(models::JsonForm::Indented);
    writer.begin_object();
    writer.field("ignored_packages", config.ignored_packages);
    // The key comes just before the object that is its value, and each begin_object needs its
    // end_object. Defaults are written out too: a fresh configuration gets mode "check", schedule
    // "daily" and max_packages 0.
    writer.key("schedule");
    writer.begin_object();
    writer.field("enabled", config.schedule.enabled);
    writer.field("mode", mode_name(config.schedule.mode));
    writer.field("schedule", config.schedule.schedule);
    writer.field("max_packages", config.schedule.max_packages);
    writer.end_object();
    writer.end_object();
    return writer.text() + "\n";
}

}  // namespace tessera::config

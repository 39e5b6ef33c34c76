// The configuration's text form, read and written. It depends on nothing but
// nlohmann/json, so that the fuzz target can build it alone.
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "util/json_tokens.hpp"

namespace tessera::config {

namespace {

using util::Error;
using util::Status;
using util::Token;

using util::failure;

class Decoder {
public:
    explicit Decoder(const std::vector<Token>& tokens) : in_(tokens) {}

    util::Result<AppConfig> document() {
        AppConfig config;
        const Token& first = in_.next();
        if (first.kind == Token::BeginObject) {
            auto done = in_.fields([&](const std::string& key) -> Status {
                if (key == "ignored_packages") return names(config.ignored_packages);
                if (key == "schedule") return schedule(config.schedule);
                return skip_value();
            });
            if (!done) return std::unexpected(done.error());
        } else if (first.kind == Token::BeginArray) {
            auto done = in_.elements([&](size_t index) -> Status {
                if (index == 0) return names(config.ignored_packages);
                if (index == 1) return schedule(config.schedule);
                return failure("invalid length " + std::to_string(index + 1) +
                               ", expected at most 2 elements in struct AppConfig");
            });
            if (!done) return std::unexpected(done.error());
        } else {
            return failure("invalid type: " + describe(first) + ", expected struct AppConfig");
        }
        return config;
    }

private:
    Status skip_value() {
        in_.skip_value();
        return {};
    }

    Status names(std::vector<std::string>& out) {
        const Token& t = in_.next();
        if (t.kind != Token::BeginArray) {
            return failure("invalid type: " + describe(t) +
                           ", expected a list of strings for `ignored_packages`");
        }
        while (in_.peek().kind != Token::EndArray) {
            const Token& item = in_.next();
            if (item.kind != Token::String) {
                return failure("invalid type: " + describe(item) +
                               ", expected a string in `ignored_packages`");
            }
            out.push_back(item.text);
        }
        in_.next();
        return {};
    }

    Status field(const std::string& key, ScheduleConfig& s) {
        const Token& t = in_.next();
        auto wrong = [&](const char* expected) {
            return failure("invalid type: " + describe(t) + ", expected " + expected + " for `" +
                           key + "`");
        };
        if (key == "enabled") {
            if (t.kind != Token::Bool) return wrong("a boolean");
            s.enabled = t.boolean;
        } else if (key == "mode") {
            if (t.kind != Token::String) return wrong("a string");
            auto mode = mode_from_name(t.text);
            if (!mode)
                return failure("unknown variant `" + t.text +
                               "`, expected `check` or `upgrade` for `mode`");
            s.mode = *mode;
        } else if (key == "schedule") {
            if (t.kind != Token::String) return wrong("a string");
            s.schedule = t.text;
        } else if (key == "max_packages") {
            if (t.kind == Token::Signed) {
                return failure("invalid value: " + describe(t) +
                               ", expected a non-negative integer for `max_packages`");
            }
            if (t.kind != Token::Unsigned) return wrong("a non-negative integer");
            s.max_packages = t.unsigned_value;
        } else {
            in_.back();
            return skip_value();
        }
        return {};
    }

    Status schedule(ScheduleConfig& s) {
        static const char* const keys[] = {"enabled", "mode", "schedule", "max_packages"};
        const Token& first = in_.next();
        if (first.kind == Token::BeginObject) {
            return in_.fields([&](const std::string& key) { return field(key, s); },
                              " in `schedule`");
        }
        if (first.kind == Token::BeginArray) {
            auto done = in_.elements([&](size_t index) -> Status {
                if (index == 4)
                    return failure(
                        "invalid length 5, expected at most 4 elements in struct ScheduleConfig");
                return field(keys[index], s);
            });
            if (!done) return std::unexpected(done.error());
            return {};
        }
        return failure("invalid type: " + describe(first) +
                       ", expected struct ScheduleConfig for `schedule`");
    }

    util::TokenCursor in_;
};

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
    auto tokens = util::json_tokens(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return Decoder(*tokens).document();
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

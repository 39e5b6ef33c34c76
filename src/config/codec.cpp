// The configuration's text form, read and written. It depends on nothing but
// nlohmann/json, so that the fuzz target can build it alone.
#include <nlohmann/json.hpp>
#include <set>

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
            std::set<std::string> seen;
            while (in_.peek().kind != Token::EndObject) {
                std::string key = in_.next().text;
                if (!seen.insert(key).second) return failure("duplicate field `" + key + "`");
                Status status = key == "ignored_packages" ? names(config.ignored_packages)
                                : key == "schedule"       ? schedule(config.schedule)
                                                          : skip_value();
                if (!status) return std::unexpected(status.error());
            }
            in_.next();
        } else if (first.kind == Token::BeginArray) {
            size_t count = 0;
            for (; in_.peek().kind != Token::EndArray; ++count) {
                Status status = count == 0 ? names(config.ignored_packages)
                                : count == 1
                                    ? schedule(config.schedule)
                                    : failure("invalid length " + std::to_string(count + 1) +
                                              ", expected at most 2 elements in struct AppConfig");
                if (!status) return std::unexpected(status.error());
            }
            in_.next();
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
            std::set<std::string> seen;
            while (in_.peek().kind != Token::EndObject) {
                std::string key = in_.next().text;
                if (!seen.insert(key).second)
                    return failure("duplicate field `" + key + "` in `schedule`");
                if (auto status = field(key, s); !status) return status;
            }
        } else if (first.kind == Token::BeginArray) {
            size_t count = 0;
            for (; in_.peek().kind != Token::EndArray; ++count) {
                if (count == 4) {
                    return failure(
                        "invalid length 5, expected at most 4 elements in struct ScheduleConfig");
                }
                if (auto status = field(keys[count], s); !status) return status;
            }
        } else {
            return failure("invalid type: " + describe(first) +
                           ", expected struct ScheduleConfig for `schedule`");
        }
        in_.next();
        return {};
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

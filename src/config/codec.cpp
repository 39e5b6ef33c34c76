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

std::unexpected<Error> fail(std::string message) {
    return std::unexpected(util::make_error(std::move(message)));
}

class Decoder {
public:
    explicit Decoder(const std::vector<Token>& tokens) : tokens_(tokens) {}

    util::Result<AppConfig> document() {
        AppConfig config;
        const Token& first = next();
        if (first.kind == Token::BeginObject) {
            std::set<std::string> seen;
            while (peek().kind != Token::EndObject) {
                std::string key = next().text;
                if (!seen.insert(key).second) return fail("duplicate field `" + key + "`");
                Status status = key == "ignored_packages" ? names(config.ignored_packages)
                                : key == "schedule"       ? schedule(config.schedule)
                                                          : skip_value();
                if (!status) return std::unexpected(status.error());
            }
            next();
        } else if (first.kind == Token::BeginArray) {
            size_t count = 0;
            for (; peek().kind != Token::EndArray; ++count) {
                Status status = count == 0 ? names(config.ignored_packages)
                                : count == 1
                                    ? schedule(config.schedule)
                                    : fail("invalid length " + std::to_string(count + 1) +
                                           ", expected at most 2 elements in struct AppConfig");
                if (!status) return std::unexpected(status.error());
            }
            next();
        } else {
            return fail("invalid type: " + describe(first) + ", expected struct AppConfig");
        }
        return config;
    }

private:
    const Token& next() { return tokens_[pos_++]; }
    const Token& peek() const { return tokens_[pos_]; }

    Status skip_value() {
        int depth = 0;
        do {
            Token::Kind kind = next().kind;
            if (kind == Token::BeginObject || kind == Token::BeginArray) ++depth;
            if (kind == Token::EndObject || kind == Token::EndArray) --depth;
        } while (depth > 0);
        return {};
    }

    Status names(std::vector<std::string>& out) {
        const Token& t = next();
        if (t.kind != Token::BeginArray) {
            return fail("invalid type: " + describe(t) +
                        ", expected a list of strings for `ignored_packages`");
        }
        while (peek().kind != Token::EndArray) {
            const Token& item = next();
            if (item.kind != Token::String) {
                return fail("invalid type: " + describe(item) +
                            ", expected a string in `ignored_packages`");
            }
            out.push_back(item.text);
        }
        next();
        return {};
    }

    Status field(const std::string& key, ScheduleConfig& s) {
        const Token& t = next();
        auto wrong = [&](const char* expected) {
            return fail("invalid type: " + describe(t) + ", expected " + expected + " for `" + key +
                        "`");
        };
        if (key == "enabled") {
            if (t.kind != Token::Bool) return wrong("a boolean");
            s.enabled = t.boolean;
        } else if (key == "mode") {
            if (t.kind != Token::String) return wrong("a string");
            auto mode = mode_from_name(t.text);
            if (!mode)
                return fail("unknown variant `" + t.text +
                            "`, expected `check` or `upgrade` for `mode`");
            s.mode = *mode;
        } else if (key == "schedule") {
            if (t.kind != Token::String) return wrong("a string");
            s.schedule = t.text;
        } else if (key == "max_packages") {
            if (t.kind == Token::Signed) {
                return fail("invalid value: " + describe(t) +
                            ", expected a non-negative integer for `max_packages`");
            }
            if (t.kind != Token::Unsigned) return wrong("a non-negative integer");
            s.max_packages = t.unsigned_value;
        } else {
            --pos_;
            return skip_value();
        }
        return {};
    }

    Status schedule(ScheduleConfig& s) {
        static const char* const keys[] = {"enabled", "mode", "schedule", "max_packages"};
        const Token& first = next();
        if (first.kind == Token::BeginObject) {
            std::set<std::string> seen;
            while (peek().kind != Token::EndObject) {
                std::string key = next().text;
                if (!seen.insert(key).second)
                    return fail("duplicate field `" + key + "` in `schedule`");
                if (auto status = field(key, s); !status) return status;
            }
        } else if (first.kind == Token::BeginArray) {
            size_t count = 0;
            for (; peek().kind != Token::EndArray; ++count) {
                if (count == 4) {
                    return fail(
                        "invalid length 5, expected at most 4 elements in struct ScheduleConfig");
                }
                if (auto status = field(keys[count], s); !status) return status;
            }
        } else {
            return fail("invalid type: " + describe(first) +
                        ", expected struct ScheduleConfig for `schedule`");
        }
        next();
        return {};
    }

    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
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

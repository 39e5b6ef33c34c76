#include "handlers/mirrors/feed.hpp"

#include <limits>

#include "util/json_tokens.hpp"

namespace tessera::handlers::mirrors {

namespace {

using util::Status;
using util::Token;

using util::failure;

// Decodes the token list of one feed document.
class Decoder {
public:
    explicit Decoder(const std::vector<Token>& tokens) : in_(tokens) {}

    util::Result<ApiMirrorStatus> document() {
        ApiMirrorStatus status;
        bool has_urls = false;
        const Token& first = in_.next();
        if (first.kind == Token::BeginObject) {
            auto done = in_.fields([&](const std::string& key) -> Status {
                if (key == "urls") return mirrors(status.urls, has_urls);
                if (key == "last_check") return optional_text(status.last_check, key);
                return skip_value();
            });
            if (!done) return std::unexpected(done.error());
        } else if (first.kind == Token::BeginArray) {
            auto count = in_.elements([&](size_t index) -> Status {
                if (index == 0) return mirrors(status.urls, has_urls);
                if (index == 1) return optional_text(status.last_check, "last_check");
                return failure(too_long("ApiMirrorStatus", 2));
            });
            if (!count) return std::unexpected(count.error());
            if (*count < 2) return failure(too_short(*count, "ApiMirrorStatus", 2));
        } else {
            return failure("invalid type: " + util::describe(first) +
                           ", expected struct ApiMirrorStatus");
        }
        if (!has_urls) return failure("missing field `urls`");
        return status;
    }

private:
    static std::string too_short(size_t count, const char* record, size_t fields) {
        return "invalid length " + std::to_string(count) + ", expected struct " + record +
               " with " + std::to_string(fields) + " elements";
    }
    static std::string too_long(const char* record, size_t fields) {
        return "invalid length " + std::to_string(fields + 1) + ", expected struct " + record +
               " with " + std::to_string(fields) + " elements";
    }

    Status skip_value() {
        in_.skip_value();
        return {};
    }

    std::unexpected<util::Error> wrong(const Token& t, const char* expected, std::string_view key) {
        return failure("invalid type: " + util::describe(t) + ", expected " + expected + " for `" +
                       std::string(key) + "`");
    }

    Status optional_text(std::optional<std::string>& out, std::string_view key) {
        const Token& t = in_.next();
        if (t.kind == Token::Null) return {};
        if (t.kind != Token::String) return wrong(t, "a string", key);
        out = t.text;
        return {};
    }

    Status optional_bool(std::optional<bool>& out, std::string_view key) {
        const Token& t = in_.next();
        if (t.kind == Token::Null) return {};
        if (t.kind != Token::Bool) return wrong(t, "a boolean", key);
        out = t.boolean;
        return {};
    }

    Status optional_number(std::optional<double>& out, std::string_view key) {
        const Token& t = in_.next();
        if (t.kind == Token::Null) return {};
        if (t.kind == Token::Signed)
            out = static_cast<double>(t.signed_value);
        else if (t.kind == Token::Unsigned)
            out = static_cast<double>(t.unsigned_value);
        else if (t.kind == Token::Float)
            out = t.float_value;
        else
            return wrong(t, "a number", key);
        return {};
    }

    Status optional_delay(std::optional<int64_t>& out) {
        const Token& t = in_.next();
        if (t.kind == Token::Null) return {};
        if (t.kind == Token::Signed) {
            out = t.signed_value;
        } else if (t.kind == Token::Unsigned &&
                   t.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out = static_cast<int64_t>(t.unsigned_value);
        } else {
            return wrong(t, "a signed 64-bit integer", "delay");
        }
        return {};
    }

    Status field(std::string_view key, ApiMirror& m, bool& has_url) {
        if (key == "url") {
            const Token& t = in_.next();
            if (t.kind != Token::String) return wrong(t, "a string", key);
            m.url = t.text;
            has_url = true;
            return {};
        }
        if (key == "country") return optional_text(m.country, key);
        if (key == "country_code") return optional_text(m.country_code, key);
        if (key == "last_sync") return optional_text(m.last_sync, key);
        if (key == "delay") return optional_delay(m.delay);
        if (key == "score") return optional_number(m.score, key);
        if (key == "completion_pct") return optional_number(m.completion_pct, key);
        if (key == "active") return optional_bool(m.active, key);
        if (key == "ipv4") return optional_bool(m.ipv4, key);
        if (key == "ipv6") return optional_bool(m.ipv6, key);
        return skip_value();
    }

    Status mirror(ApiMirror& m) {
        static const char* const keys[] = {"url",   "country", "country_code",   "last_sync",
                                           "delay", "score",   "completion_pct", "active",
                                           "ipv4",  "ipv6"};
        bool has_url = false;
        const Token& first = in_.next();
        if (first.kind == Token::BeginObject) {
            auto done = in_.fields([&](const std::string& key) { return field(key, m, has_url); });
            if (!done) return done;
            if (!has_url) return failure("missing field `url`");
        } else if (first.kind == Token::BeginArray) {
            auto count = in_.elements([&](size_t index) -> Status {
                if (index == 10) return failure(too_long("ApiMirror", 10));
                return field(keys[index], m, has_url);
            });
            if (!count) return std::unexpected(count.error());
            if (*count < 10) return failure(too_short(*count, "ApiMirror", 10));
        } else {
            return failure("invalid type: " + util::describe(first) +
                           ", expected struct ApiMirror");
        }
        return {};
    }

    Status mirrors(std::vector<ApiMirror>& out, bool& has_urls) {
        const Token& t = in_.next();
        if (t.kind != Token::BeginArray) return wrong(t, "a list of mirrors", "urls");
        while (in_.peek().kind != Token::EndArray) {
            ApiMirror m;
            if (auto done = mirror(m); !done) return done;
            out.push_back(std::move(m));
        }
        in_.next();
        has_urls = true;
        return {};
    }

    util::TokenCursor in_;
};

}  // namespace

util::Result<ApiMirrorStatus> decode_mirror_status(std::string_view text) {
    auto tokens = util::json_tokens(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return Decoder(*tokens).document();
}

models::MirrorStatus to_mirror_status(ApiMirror&& m) {
    return models::MirrorStatus{
        .url = std::move(m.url),
        .country = std::move(m.country),
        .country_code = std::move(m.country_code),
        .last_sync = std::move(m.last_sync),
        .delay = m.delay,
        .score = m.score,
        .completion_pct = m.completion_pct,
        .active = m.active.value_or(false),
        .ipv4 = m.ipv4.value_or(false),
        .ipv6 = m.ipv6.value_or(false),
    };
}

}  // namespace tessera::handlers::mirrors

#include "handlers/mirrors/feed.hpp"

#include <limits>

#include "util/json_tokens.hpp"

namespace tessera::handlers::mirrors {

namespace {

using util::Status;
using util::Token;

using util::failure;

// The value of a token of the type a field takes, or nothing: no coercion.
std::optional<std::string> as_text(const Token& t) {
    return t.kind == Token::String ? std::optional(t.text) : std::nullopt;
}

std::optional<bool> as_bool(const Token& t) {
    return t.kind == Token::Bool ? std::optional(t.boolean) : std::nullopt;
}

std::optional<double> as_number(const Token& t) {
    if (t.kind == Token::Signed) return static_cast<double>(t.signed_value);
    if (t.kind == Token::Unsigned) return static_cast<double>(t.unsigned_value);
    if (t.kind == Token::Float) return t.float_value;
    return std::nullopt;
}

std::optional<int64_t> as_delay(const Token& t) {
    if (t.kind == Token::Signed) return t.signed_value;
    if (t.kind == Token::Unsigned &&
        t.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(t.unsigned_value);
    }
    return std::nullopt;
}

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
                if (key == "last_check")
                    return optional(status.last_check, key, "a string", as_text);
                return skip_value();
            });
            if (!done) return std::unexpected(done.error());
        } else if (first.kind == Token::BeginArray) {
            auto count = in_.elements([&](size_t index) -> Status {
                if (index == 0) return mirrors(status.urls, has_urls);
                if (index == 1)
                    return optional(status.last_check, "last_check", "a string", as_text);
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

    // An optional field: null is absent; otherwise `convert` takes the value
    // or, returning nothing, refuses its type.
    template <class T>
    Status optional(std::optional<T>& out, std::string_view key, const char* expected,
                    std::optional<T> (*convert)(const Token&)) {
        const Token& t = in_.next();
        if (t.kind == Token::Null) return {};
        out = convert(t);
        if (!out) return wrong(t, expected, key);
        return {};
    }

    Status field(std::string_view key, ApiMirror& m, bool& has_url) {
        if (key == "url") {
            const Token& t = in_.next();
            auto url = as_text(t);
            if (!url) return wrong(t, "a string", key);
            m.url = std::move(*url);
            has_url = true;
            return {};
        }
        if (key == "country") return optional(m.country, key, "a string", as_text);
        if (key == "country_code") return optional(m.country_code, key, "a string", as_text);
        if (key == "last_sync") return optional(m.last_sync, key, "a string", as_text);
        if (key == "delay") return optional(m.delay, key, "a signed 64-bit integer", as_delay);
        if (key == "score") return optional(m.score, key, "a number", as_number);
        if (key == "completion_pct") return optional(m.completion_pct, key, "a number", as_number);
        if (key == "active") return optional(m.active, key, "a boolean", as_bool);
        if (key == "ipv4") return optional(m.ipv4, key, "a boolean", as_bool);
        if (key == "ipv6") return optional(m.ipv6, key, "a boolean", as_bool);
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

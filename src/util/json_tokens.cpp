/*
 * Flattens one JSON document into a list of tokens and reads that list back by position.
 * nlohmann's SAX parser calls a handler for each event, and the handler appends one token; a parse
 * failure gives the parser's message instead of a partial list. The cursor then walks the finished
 * list. Callbacks passed to its object and array readers must consume exactly one value per call,
 * because both loops take the next token to be a key, an element or the container's end.
 */
#include "util/json_tokens.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace tessera::util {

namespace {

class Collector : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<Token> tokens;
    std::string error;

    bool null() override {
        add(Token::Null);
        return true;
    }
    bool boolean(bool value) override {
        add(Token::Bool).boolean = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        add(Token::Signed).signed_value = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        add(Token::Unsigned).unsigned_value = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t& text) override {
        Token& token = add(Token::Float);
        token.float_value = value;
        token.text = text;
        return true;
    }
    bool string(string_t& value) override {
        add(Token::String).text = value;
        return true;
    }
    bool binary(binary_t&) override {  // JSON text has none
        add(Token::Null);
        return true;
    }
    bool start_object(std::size_t) override {
        add(Token::BeginObject);
        return true;
    }
    bool key(string_t& value) override {
        add(Token::Key).text = value;
        return true;
    }
    bool end_object() override {
        add(Token::EndObject);
        return true;
    }
    bool start_array(std::size_t) override {
        add(Token::BeginArray);
        return true;
    }
    bool end_array() override {
        add(Token::EndArray);
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // The reference points into the vector and holds only until the next add, so each handler
    // fills in its token at once.
    Token& add(Token::Kind kind) {
        tokens.emplace_back(kind);
        return tokens.back();
    }
};

}  // namespace

Result<std::vector<Token>> json_tokens(std::string_view text) {
    Collector collector;
    if (!nlohmann::json::sax_parse(text, &collector)) {
        return std::unexpected(
            make_error(collector.error.empty() ? "malformed JSON" : collector.error));
    }
    // The list is a member of a local, so without the move it would be copied.
    return std::move(collector.tokens);
}

void TokenCursor::skip_value() {
    int depth = 0;
    // The body runs before the test, so a scalar is passed over with one token. For {"a":[1]}
    // depth goes 1, 1, 2, 2, 1, 0 and the loop stops on the object's own end.
    do {
        Token::Kind kind = next().kind;
        if (kind == Token::BeginObject || kind == Token::BeginArray) ++depth;
        if (kind == Token::EndObject || kind == Token::EndArray) --depth;
    } while (depth > 0);
}

Status TokenCursor::fields(const std::function<Status(const std::string&)>& field,
                           const std::string& where) {
    std::set<std::string> seen;
    while (peek().kind != Token::EndObject) {
        std::string key = next().text;
        // A repeated key fails before its second value is read, but the callback has already
        // handled the first.
        if (!seen.insert(key).second) return failure("duplicate field `" + key + "`" + where);
        if (auto done = field(key); !done) return done;
    }
    next();
    return {};
}

Result<size_t> TokenCursor::elements(const std::function<Status(size_t)>& element) {
    size_t count = 0;
    // For [5,6] the callback gets 0 and 1, and the result is 2; an empty array gives 0 with no
    // call.
    for (; peek().kind != Token::EndArray; ++count) {
        if (auto done = element(count); !done) return std::unexpected(done.error());
    }
    next();
    return count;
}

std::string describe(const Token& t) {
    switch (t.kind) {
        case Token::Null:
            return "null";
        case Token::Bool:
            return t.boolean ? "boolean `true`" : "boolean `false`";
        case Token::Signed:
            return "integer `" + std::to_string(t.signed_value) + "`";
        case Token::Unsigned:
            return "integer `" + std::to_string(t.unsigned_value) + "`";
        case Token::Float:
            return "floating point `" + t.text + "`";
        case Token::String:
            return "string \"" + t.text + "\"";
        case Token::BeginObject:
            return "an object";
        case Token::BeginArray:
            return "an array";
        // Key, EndObject and EndArray come here, as none of them starts a value.
        default:
            return "a malformed document";
    }
}

}  // namespace tessera::util

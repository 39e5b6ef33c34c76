#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::util {

// One parse event of a JSON document. nlohmann's DOM keeps only the last of
// two equal keys; a flat list of events keeps both, for decoders that must
// refuse duplicates.
struct Token {
    enum Kind {
        Null,
        Bool,
        Signed,
        Unsigned,
        Float,
        String,
        Key,
        BeginObject,
        EndObject,
        BeginArray,
        EndArray
    };
    explicit Token(Kind k) : kind(k) {}

    Kind kind;
    bool boolean = false;
    int64_t signed_value = 0;
    uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text;  // a string, a key, or a float as written
};

// The events of one whole JSON document, or the parser's error for text that
// is not exactly one well-formed document (in UTF-8). The list is balanced:
// every Begin has its End, every Key its value.
Result<std::vector<Token>> json_tokens(std::string_view text);

// Reads a balanced token list front to back.
class TokenCursor {
public:
    explicit TokenCursor(const std::vector<Token>& tokens) : tokens_(tokens) {}
    const Token& next() { return tokens_[pos_++]; }
    const Token& peek() const { return tokens_[pos_]; }
    void back() { --pos_; }
    // Passes over one whole value, however deep.
    void skip_value();
    // Right after a BeginObject: calls `field` with each key, in order, to
    // read its value, and reads the End. A key met twice fails with
    // "duplicate field `KEY`" and `where` after it.
    Status fields(const std::function<Status(const std::string& key)>& field,
                  const std::string& where = "");
    // Right after a BeginArray: calls `element` with each position to read
    // that value, and reads the End; returns how many there were.
    Result<size_t> elements(const std::function<Status(size_t index)>& element);

private:
    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
};

// A token's kind and value for an error message: "null", "integer `-1`",
// "string \"x\"", "an object".
std::string describe(const Token& token);

}  // namespace tessera::util

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessera::util {

// The Unicode full lower-case mapping of UTF-8 text (one character may become
// several). Bytes that are not valid UTF-8 become U+FFFD. ASCII text takes a
// fast path with the same result.
std::string to_lower(std::string_view text);

// `text` with each control character written as \xNN, so that it can stand
// in a one-line message.
std::string printable(std::string_view text);

// Whether a byte is a control character: below 0x20, or DEL.
constexpr bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Whether `text` holds a control character (a line break among them).
bool has_control_character(std::string_view text);

// Whether `text` holds a control character or a space.
bool has_space_or_control(std::string_view text);

// The pieces one after another, allocated once: the form to use where a
// literal comes first, since g++ 12 at -O3 reports a false -Wrestrict for
// "/" + std::string(...).
// Inline, so that the small decoders need not link what the rest needs (ICU).
inline std::string concat(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (auto piece : pieces) text += piece;
    return text;
}

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Whether `text`, lower-cased as by to_lower, contains `needle_lower`.
bool contains_lowered(std::string_view text, std::string_view needle_lower);

}  // namespace tessera::util

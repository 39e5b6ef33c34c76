#pragma once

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

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Whether `text`, lower-cased as by to_lower, contains `needle_lower`.
bool contains_lowered(std::string_view text, std::string_view needle_lower);

}  // namespace tessera::util

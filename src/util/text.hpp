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

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Whether `text`, lower-cased as by to_lower, contains `needle_lower`.
bool contains_lowered(std::string_view text, std::string_view needle_lower);

}  // namespace tessera::util

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessera::util {

// An unsigned decimal made of digits only ("42"; not "+1", "-1", " 1", "0x10",
// "1.0" or a value past 64 bits).
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// A header's number: an optional "+" and then digits only, fitting 64 bits
// ("+12"; not " 12", "-1", "1.0" or "").
std::optional<uint64_t> parse_header_number(std::string_view text);

}  // namespace tessera::util

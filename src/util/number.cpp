/*
 * Accepts a text as a number only when the whole of it is one; the header form drops a single plus
 * sign, then relies on the strict parser.
 */
#include "util/number.hpp"

#include <charconv>

namespace tessera::util {

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars stops without an error at the first non-digit, so "12a" is only caught by
    // comparing end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_header_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_unsigned_decimal(text);
}

}  // namespace tessera::util

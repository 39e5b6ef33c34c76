/*
 * Lower-cases, validates, searches and escapes UTF-8 text, with ICU doing the work that needs
 * Unicode tables. Lower-casing, validation and the lowered search first test for pure ASCII and
 * then avoid the trip through UTF-16. The functions share no state, so they can be called in any
 * order.
 */
#include "util/text.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace tessera::util {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    // ICU's C functions, each asked for the length first: a bad sequence
    // becomes U+FFFD, and lower-casing is the root locale's.
    auto size = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), size, 0xFFFD, nullptr, &status);
    std::vector<UChar> wide(static_cast<size_t>(length) + 1);
    // The sizing call ends in U_BUFFER_OVERFLOW_ERROR, and ICU functions return at once when
    // handed a failing status, so it is cleared before each further call.
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), length + 1, &length, text.data(), size, 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return std::string(text);
    status = U_ZERO_ERROR;
    // Measured anew because lowering can lengthen text: U+0130 becomes two units, i and U+0307.
    int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), length, "", &status);
    std::vector<UChar> lower(static_cast<size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_length + 1, wide.data(), length, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    status = U_ZERO_ERROR;
    int32_t out_length = 0;
    u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
    std::string lowered(static_cast<size_t>(out_length), '\0');
    status = U_ZERO_ERROR;
    // The extra unit of capacity is the string's own terminator, over which ICU writes the same
    // zero.
    u_strToUTF8(lowered.data(), out_length + 1, &out_length, lower.data(), lower_length, &status);
    if (U_FAILURE(status)) return std::string(text);
    return lowered;
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (is_control(byte)) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            // For byte 0x1b the high half gives 1 and the low half b, so the output is \x1b.
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

bool has_space_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || is_control(static_cast<unsigned char>(c));
    });
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: a to aa turns aba into aabaa.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    if (is_ascii(text)) return true;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // U_SENTINEL turns substitution off, so a malformed sequence ends in an error instead of
    // U+FFFD.
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()),
                         U_SENTINEL, nullptr, &status);
    // With no destination buffer, well-formed text reports an overflow, which here means the whole
    // text was read.
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

bool contains_lowered(std::string_view text, std::string_view needle_lower) {
    if (needle_lower.empty()) return true;
    if (is_ascii(text)) {
        // ASCII lowers to ASCII, so a needle with other characters cannot
        // match; otherwise compare without building the lowered copy.
        if (!is_ascii(needle_lower)) return false;
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        // Just the text side is lowered, so the needle must come in lower case: Pac finds nothing
        // in pacman.
        auto found = std::search(text.begin(), text.end(), needle_lower.begin(), needle_lower.end(),
                                 [&](char a, char b) { return lower(a) == b; });
        return found != text.end();
    }
    // Full mapping is needed even for an ASCII needle, as the Kelvin sign U+212A lowers to a plain
    // k.
    return to_lower(text).find(needle_lower) != std::string::npos;
}

}  // namespace tessera::util

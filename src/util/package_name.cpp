/*
 * Checks package names and versions byte by byte against fixed ASCII sets. The name rule is a
 * plain predicate that its Status form wraps, while the version rule sits in its Status form
 * alone. Rejected text goes through printable before an error quotes it.
 */
#include "util/package_name.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.hpp"

namespace tessera::util {

bool is_valid_package_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    // Explicit ranges keep the answer independent of the locale, and a byte of a UTF-8 letter such
    // as "é" fails them whether char is signed or not.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '@' || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

Status check_package_name(std::string_view name) {
    if (is_valid_package_name(name)) return {};
    return std::unexpected(
        make_error(fmt::format("Invalid package name '{}'", printable(name)),
                   "a package name is letters, digits and @._+- and does not start with - or ."));
}

Status check_package_version(std::string_view version) {
    // The emptiness test must come first, as front() on an empty view is undefined.
    bool valid = !version.empty() && version.front() != '-' &&
                 std::all_of(version.begin(), version.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '_' ||
                            c == '+' || c == '~' || c == '-';
                 });
    if (valid) return {};
    return std::unexpected(
        make_error(fmt::format("Invalid package version '{}'", printable(version)),
                   "a version is letters, digits and .:_+~- and does not start with -"));
}

}  // namespace tessera::util

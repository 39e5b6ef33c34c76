#include "util/package_name.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.hpp"

namespace tessera::util {

bool is_valid_package_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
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

}  // namespace tessera::util

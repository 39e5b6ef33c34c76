#include "util/package_name.hpp"

#include <algorithm>

namespace tessera::util {

bool is_valid_package_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '@' || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

}  // namespace tessera::util

/*
 * Parses parts of package database entries, answering malformed input with a fixed value instead
 * of an error.
 */
#include "db/entry_fields.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace tessera::db {

std::string_view entry_package_name(std::string_view entry_path) {
    std::string_view stem = entry_path.substr(0, entry_path.find('/'));
    // In "bash-5.2.021-1" the last '-' is at 12 and the one before it at 4, leaving "bash".
    // Cutting from the right keeps hyphens inside a name.
    size_t release = stem.rfind('-');
    if (release == std::string_view::npos || release == 0) return {};
    size_t version = stem.rfind('-', release - 1);
    if (version == std::string_view::npos || version == 0) return {};
    return stem.substr(0, version);
}

int64_t size_field(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return -1;
    return static_cast<int64_t>(value);
}

int64_t date_field(std::string_view text) {
    // strtoll needs a terminating NUL, which a string_view need not have.
    std::string copy(text);
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    long long value = std::strtoll(copy.c_str(), &end, 10);
    if (end == copy.c_str() || errno == ERANGE || *end != '\0') return 0;
    return value;
}

}  // namespace tessera::db

/*
 * Builds error chains and flattens them to text; wrapping an error adds a message in front and
 * keeps the errno from the bottom.
 */
#include "util/error.hpp"

#include <cstring>
#include <utility>

namespace tessera::util {

Error make_error(std::string message) { return Error{std::move(message), {}, 0}; }

Error make_error(std::string message, Error cause) {
    // Wrapping {"B", {"C"}, 13} in "A" gives {"A", {"B", "C"}, 13}, which one_line prints as "A:
    // B: C".
    Error error{std::move(message), {}, cause.code};
    error.causes.reserve(cause.causes.size() + 1);
    error.causes.push_back(std::move(cause.message));
    for (auto& c : cause.causes) error.causes.push_back(std::move(c));
    return error;
}

Error make_error(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}, 0};
}

Error system_error(std::string message, int errnum) {
    return make_error(std::move(message), errno_error(errnum));
}

Error errno_error(int errnum) { return Error{std::strerror(errnum), {}, errnum}; }

std::string one_line(const Error& error) {
    std::string line = error.message;
    for (const auto& cause : error.causes) line += ": " + cause;
    return line;
}

}  // namespace tessera::util

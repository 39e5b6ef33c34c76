#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tessera::util {

// A failure: one line of message and the lower-level failures that led to it,
// outermost first.
struct Error {
    std::string message;
    std::vector<std::string> causes;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

Error make_error(std::string message);
// The cause's own message and causes follow the new message.
Error make_error(std::string message, Error cause);
Error make_error(std::string message, std::string cause);
// A failed result holding just `message`.
inline std::unexpected<Error> failure(std::string message) {
    return std::unexpected(make_error(std::move(message)));
}

// The cause is the system's text for errnum (strerror).
Error system_error(std::string message, int errnum);

}  // namespace tessera::util

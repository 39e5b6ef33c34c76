#include "util/error.hpp"

#include <cstring>
#include <utility>

namespace tessera::util {

Error make_error(std::string message) { return Error{std::move(message), {}}; }

Error make_error(std::string message, Error cause) {
    Error error{std::move(message), {}};
    error.causes.reserve(cause.causes.size() + 1);
    error.causes.push_back(std::move(cause.message));
    for (auto& c : cause.causes) error.causes.push_back(std::move(c));
    return error;
}

Error make_error(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
}

Error system_error(std::string message, int errnum) {
    return make_error(std::move(message), std::string(std::strerror(errnum)));
}

}  // namespace tessera::util

#pragma once

#include "models/json.hpp"
#include "util/output.hpp"

namespace tessera::handlers {

// Prints a command's whole answer as one JSON line.
template <class Response>
util::Status respond(const Response& response) {
    auto text = models::to_json_text(response);
    if (!text) return std::unexpected(std::move(text.error()));
    return util::print_line(std::move(*text));
}

}  // namespace tessera::handlers

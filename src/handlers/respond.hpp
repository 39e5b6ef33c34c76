#pragma once

#include "models/json.hpp"
#include "util/output.hpp"

namespace tessera::handlers {

// Prints a command's whole answer as one JSON line.
template <class Response>
util::Status respond(const Response& response) {
    TRY_ASSIGN(std::string text, models::to_json_text(response));
    return util::print_line(std::move(text));
}

}  // namespace tessera::handlers

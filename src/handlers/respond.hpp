#pragma once

#include "models/json.hpp"
#include "util/output.hpp"

namespace tessera::handlers {

// Prints a command's whole answer as one JSON line.
template <class Response>
util::Status respond(const Response& response) {
    models::JsonWriter writer;
    writer.write(response);
    return util::print_text(writer.line());
}

}  // namespace tessera::handlers

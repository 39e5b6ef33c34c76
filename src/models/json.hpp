#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "util/error.hpp"

namespace tessera::models {

// Keys keep the order in which a record's fields are declared.
using Json = nlohmann::ordered_json;

// An absent optional value is written as null; the key is never dropped.
template <class T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Compact one-line JSON text of `json`. Text that is not valid UTF-8 (an old
// package's description) is written with U+FFFD in place of the bad bytes.
util::Result<std::string> to_json_line(const Json& json);

// The compact one-line JSON text of any record that has a to_json.
template <class Record>
util::Result<std::string> to_json_text(const Record& record) {
    Json json;
    try {
        to_json(json, record);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(util::make_error("Failed to encode the response as JSON", e.what()));
    }
    return to_json_line(json);
}

}  // namespace tessera::models

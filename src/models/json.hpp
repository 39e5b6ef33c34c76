#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

// An absent optional value is written as null; the key is never dropped.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class Json>
    static void to_json(Json& json, const std::optional<T>& value) {
        if (value)
            json = *value;
        else
            json = nullptr;
    }
};
}  // namespace nlohmann

namespace tessera::models {

// Keys keep the order in which a record's fields are declared.
using Json = nlohmann::ordered_json;

// The number of names in a macro's comma-separated argument text.
constexpr size_t field_count(std::string_view names) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), ',')) + 1;
}

// Defines the JSON writer of a plain record: one key per listed field, named
// and ordered as listed (nlohmann's own macro of this version writes only its
// key-sorted json type).
#define TESSERA_JSON_RECORD(Type, ...)                                                           \
    inline void to_json(::tessera::models::Json& nlohmann_json_j, const Type& nlohmann_json_t) { \
        nlohmann_json_j = ::tessera::models::Json::object();                                     \
        /* room for every key at once: large responses hold thousands of records */              \
        nlohmann_json_j.get_ptr<::tessera::models::Json::object_t*>()->reserve(                  \
            ::tessera::models::field_count(#__VA_ARGS__));                                       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                 \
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

#include "models/json.hpp"

namespace tessera::models {

util::Result<std::string> to_json_line(const Json& json) {
    try {
        return json.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(util::make_error("Failed to encode the response as JSON", e.what()));
    }
}

}  // namespace tessera::models

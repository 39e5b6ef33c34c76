#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tessera::util {

struct HttpRequest {
    std::string url;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    uint64_t max_body = 32ull << 20;  // a larger body fails the transfer
    int max_redirects = 5;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    uint64_t bytes_received = 0;
    double time_to_first_byte = 0;  // seconds
    double total_time = 0;          // seconds
    // The raw value of the final response's Content-Length header, if any.
    std::optional<std::string> content_length;
};

// One GET over http or https only (redirects included), through libcurl.
// Fails, with curl's text as the cause, when the transfer does not complete;
// an HTTP error status is not a failure here.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace tessera::util

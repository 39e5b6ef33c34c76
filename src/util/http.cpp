/*
 * Runs one blocking GET on a fresh libcurl handle and gathers the outcome in an HttpResponse.
 * During curl_easy_perform libcurl calls on_header and on_body, which fill the same response,
 * on_body through a Transfer that also carries the size cap. Afterwards http_get adds status and
 * timings and chooses between the size error, curl's error and the response.
 */
#include "util/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace tessera::util {

namespace {

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// Sole owner of a curl easy handle.
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// What on_body needs, passed through curl's user pointer. `too_large` tells http_get that the
// abort was on_body's own, which curl reports only as a write error.
struct Transfer {
    HttpResponse* response;
    uint64_t max_body;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    transfer->response->bytes_received += n;
    // A body of exactly `max_body` passes: with a cap of 10 and 8 bytes held, a chunk of 2 is kept
    // and one of 3 aborts.
    if (transfer->response->body.size() + n > transfer->max_body) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->response->body.append(data, n);
    return n;
}

// Called once per header line, the status line included. The data has no terminating zero, hence
// the view with a length. Returning less than the full count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<HttpResponse*>(user);
    std::string_view line(data, size * count);
    // A new status line starts the headers of the next response (redirects).
    if (line.starts_with("HTTP/")) response->content_length.reset();
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Header names are case-insensitive; only ASCII letters are folded, whatever the locale.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == "content-length") {
            std::string_view value = line.substr(colon + 1);
            // The value as sent, without the separator's spaces and the line end.
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
                value.remove_suffix(1);
            // "Content-Length: 42\r\n" is stored as "42". It stays text, unchecked as a number,
            // and a repeated header replaces the earlier value.
            response->content_length = std::string(value);
        }
    }
    return size * count;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
    Easy curl(curl_easy_init());
    if (!curl) return std::unexpected(make_error("Failed to start an HTTP transfer"));
    HttpResponse response;
    Transfer transfer{&response, request.max_body};
    // Starts zeroed, so an empty text after the transfer means curl wrote none and
    // curl_easy_strerror serves instead.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // curl_easy_setopt is variadic and reads numeric options as long, so the casts here and below
    // are needed.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tessera_backend");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME, &response.time_to_first_byte);
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &response.total_time);
    // Tested before `code`, because the abort also makes `code` an error, and that one would hide
    // the real reason.
    if (transfer.too_large) {
        return std::unexpected(
            make_error("Response body larger than " + std::to_string(request.max_body) + " bytes"));
    }
    if (code != CURLE_OK) {
        return std::unexpected(
            make_error(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    return response;
}

}  // namespace tessera::util

/*
 * Loads a whole document into memory, from a saved file when the source names one and otherwise
 * over HTTP. A file skips the address check, while an address is settled and checked before a
 * request is built from it. The origin is stored first on either path, so that failure messages
 * can name it.
 */
#include "feeds/fetch.hpp"

#include <fmt/format.h>

#include "util/file.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace tessera::feeds {

bool is_requestable_url(std::string_view url) {
    return (url.starts_with("http://") || url.starts_with("https://")) &&
           !util::has_space_or_control(url);
}

util::Result<Document> fetch_document(const DocumentSource& source, std::string_view default_url,
                                      std::string_view what, size_t limit) {
    Document document;
    if (source.file) {
        document.origin = *source.file;
        TRY_ASSIGN(document.text,
                   util::read_file(document.origin,
                                   fmt::format("Failed to read {} from {}", what, document.origin),
                                   limit));
        return document;
    }
    document.origin = source.url.value_or(std::string(default_url));
    // The default address passes through the same check. A refused address may hold control
    // characters, so the message shows it through printable().
    if (!is_requestable_url(document.origin)) {
        return std::unexpected(util::make_error(
            fmt::format("Invalid {} address '{}'", what, util::printable(document.origin)),
            "only http and https addresses without spaces are fetched"));
    }
    util::HttpRequest request{document.origin};
    request.max_body = limit;
    request.total_timeout = source.timeout;
    auto response = util::http_get(request);
    std::string failure = fmt::format("Failed to fetch {} from {}", what, document.origin);
    if (!response) return std::unexpected(util::make_error(failure, std::move(response.error())));
    // libcurl follows every redirect that names where to; one left over
    // names nowhere, and its body is no document.
    if (response->status >= 300 && response->status <= 399) {
        return std::unexpected(util::make_error(
            failure,
            fmt::format("HTTP {}, a redirect without a Location header", response->status)));
    }
    // With redirects handled above, this refuses what lies below 200 or from 400 up; 204 passes.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(util::make_error(failure, fmt::format("HTTP {}", response->status)));
    document.text = std::move(response->body);
    return document;
}

}  // namespace tessera::feeds

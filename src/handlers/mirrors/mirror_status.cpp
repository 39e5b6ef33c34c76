#include "handlers/mirrors/mirror_status.hpp"

#include <fmt/format.h>

#include "handlers/mirrors/feed.hpp"
#include "handlers/respond.hpp"
#include "util/file.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace tessera::handlers::mirrors {

bool is_requestable_url(std::string_view url) {
    return (url.starts_with("http://") || url.starts_with("https://")) &&
           !util::has_space_or_control(url);
}

namespace {

// The published feed is about 500 KB; a saved copy and a response share the
// limit.
constexpr size_t FEED_LIMIT = 32u << 20;

}  // namespace

util::Status fetch_mirror_status(const Context& context, const MirrorStatusParams& source) {
    std::string origin;
    std::string text;
    if (source.file) {
        origin = *source.file;
        TRY_ASSIGN(text, util::read_file(
                             origin, fmt::format("Failed to read mirror status from {}", origin),
                             FEED_LIMIT));
    } else {
        origin = source.url.value_or(context.mirror_status_url);
        if (!is_requestable_url(origin)) {
            return std::unexpected(util::make_error(
                fmt::format("Invalid mirror status address '{}'", util::printable(origin)),
                "only http and https addresses without spaces are fetched"));
        }
        util::HttpRequest request{origin};
        request.max_body = FEED_LIMIT;
        request.total_timeout = source.timeout;
        auto response = util::http_get(request);
        std::string failure = fmt::format("Failed to fetch mirror status from {}", origin);
        if (!response)
            return std::unexpected(util::make_error(failure, std::move(response.error())));
        if (response->status >= 400)
            return std::unexpected(
                util::make_error(failure, fmt::format("HTTP {}", response->status)));
        text = std::move(response->body);
    }
    auto feed = decode_mirror_status(text);
    if (!feed) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to parse mirror status from {}", origin), std::move(feed.error())));
    }
    models::MirrorStatusResponse response;
    response.mirrors.reserve(feed->urls.size());
    for (auto& mirror : feed->urls) response.mirrors.push_back(to_mirror_status(std::move(mirror)));
    response.total = response.mirrors.size();
    response.last_check = std::move(feed->last_check);
    return respond(response);
}

}  // namespace tessera::handlers::mirrors

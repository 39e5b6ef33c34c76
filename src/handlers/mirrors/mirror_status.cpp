/*
 * Fetches the mirror-status feed, decodes it and prints its mirrors in one answer. The work passes
 * from feeds::fetch_document through decode_mirror_status to to_mirror_status, and a failure in
 * either of the first two ends the command with nothing printed as a partial list.
 */
#include "handlers/mirrors/mirror_status.hpp"

#include <fmt/format.h>

#include "handlers/mirrors/feed.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::mirrors {

namespace {

// The published feed is about 500 KB; a saved copy and a response share the
// limit.
constexpr size_t FEED_LIMIT = 32u << 20;

}  // namespace

util::Status fetch_mirror_status(const Context& context, const MirrorStatusParams& params) {
    TRY_ASSIGN(feeds::Document document,
               feeds::fetch_document(params.source, context.mirror_status_url, "mirror status",
                                     FEED_LIMIT));
    // Not wrapped in TRY_ASSIGN, because the decoder's error becomes the cause of one that also
    // names the document's origin.
    auto feed = decode_mirror_status(document.text);
    if (!feed) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to parse mirror status from {}", document.origin),
                             std::move(feed.error())));
    }
    models::MirrorStatusResponse response;
    response.mirrors.reserve(feed->urls.size());
    // Moves each mirror's texts out, so feed->urls must not be read after this loop.
    for (auto& mirror : feed->urls) response.mirrors.push_back(to_mirror_status(std::move(mirror)));
    response.total = response.mirrors.size();
    response.last_check = std::move(feed->last_check);
    return respond(response);
}

}  // namespace tessera::handlers::mirrors

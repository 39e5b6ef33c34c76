#pragma once

#include <cstddef>

#include "feeds/fetch.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::news {

struct NewsParams {
    feeds::DocumentSource source;  // default: the context's news_url
    size_t limit = 20;
};

// Prints one NewsResponse line: the feed's items newest first, at most
// `limit`, each saying whether it asks for manual intervention and whether
// it was published after the last upgrade in pacman's log.
util::Status news(const Context& context, const NewsParams& params);

}  // namespace tessera::handlers::news

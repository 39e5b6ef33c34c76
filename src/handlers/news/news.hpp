#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "feeds/fetch.hpp"
#include "feeds/rss.hpp"
#include "handlers/context.hpp"
#include "models/news.hpp"
#include "util/error.hpp"

namespace tessera::handlers::news {

// The published feed holds ten items of a few KB each.
inline constexpr size_t NEWS_LIMIT = 8u << 20;

struct NewsParams {
    DocumentSource source;  // default: the context's news_url
    size_t limit = 20;
};

// Prints one NewsResponse line: the feed's items newest first, at most
// `limit`, each saying whether it asks for manual intervention and whether
// it was published after the last upgrade in pacman's log.
util::Status news(const Context& context, const NewsParams& params);

// The feed from `source` (the context's news_url when it names none), read.
util::Result<Feed> fetch_news(const Context& context, const DocumentSource& source);

// The time of the last upgrade in the log that pacman.conf names, for the
// news: a log (or pacman.conf) that cannot be read counts as recording
// none, so that every item counts as new, and adds a warning.
std::optional<time_t> last_upgrade_for_news(const util::Sysroot& sysroot,
                                            const util::Result<alpm::PacmanConf>& conf,
                                            std::vector<std::string>& warnings);

// An item as reported, against the time of the last upgrade (none: every
// item is since then).
models::NewsItem to_news_item(FeedItem&& item, std::optional<time_t> last_upgrade);

}  // namespace tessera::handlers::news

#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "feeds/fetch.hpp"
#include "feeds/rss.hpp"
#include "models/news.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::feeds {

// The published feed holds ten items of a few KB each.
inline constexpr size_t NEWS_LIMIT = 8u << 20;

// The feed from `source` (`default_url` when it names none), read.
util::Result<Feed> fetch_news(const DocumentSource& source, std::string_view default_url);

// The time of the last upgrade in the log that pacman.conf names, for the
// news: a log (or pacman.conf) that cannot be read counts as recording
// none, so that every item counts as new, and adds a warning.
std::optional<time_t> last_upgrade_for_news(const util::Sysroot& sysroot,
                                            const util::Result<alpm::PacmanConf>& conf,
                                            std::vector<std::string>& warnings);

// The news as the news command reports it: the feed's items newest first,
// at most `limit`, each against the last upgrade in pacman's log.
util::Result<models::NewsResponse> read_news(const util::Sysroot& sysroot,
                                             const DocumentSource& source,
                                             std::string_view default_url, size_t limit);

// An item as reported, against the time of the last upgrade (none: every
// item is since then).
models::NewsItem to_news_item(FeedItem&& item, std::optional<time_t> last_upgrade);

}  // namespace tessera::feeds

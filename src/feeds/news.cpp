/*
 * Joins the news feed with pacman's log to tell which items are newer than the last upgrade. A
 * feed that cannot be fetched or parsed is an error for the caller, whereas an unreadable log or
 * pacman.conf only adds a warning. read_news runs the whole path, and the smaller steps can be
 * called on their own.
 */
#include "feeds/news.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "log/pacman_log_time.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tessera::feeds {

util::Result<Feed> fetch_news(const DocumentSource& source, std::string_view default_url) {
    TRY_ASSIGN(Document document, fetch_document(source, default_url, "news", NEWS_LIMIT));
    auto feed = read_rss(document.text);
    if (!feed) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to parse news from {}", document.origin), std::move(feed.error())));
    }
    return feed;
}

std::optional<time_t> last_upgrade_for_news(const util::Sysroot& sysroot,
                                            const util::Result<alpm::PacmanConf>& conf,
                                            std::vector<std::string>& warnings) {
    // A failed conf is turned into the same result type as a failed log read, so one branch below
    // handles both.
    auto time = conf ? log::last_upgrade_time(sysroot, *conf)
                     : util::Result<std::optional<time_t>>(std::unexpected(conf.error()));
    if (!time) {
        warnings.push_back(fmt::format("{}; every item counts as published since the last upgrade",
                                       util::one_line(time.error())));
        return std::nullopt;
    }
    // Success may still hold no time, and then no warning is added.
    return *time;
}

models::NewsItem to_news_item(FeedItem&& item, std::optional<time_t> last_upgrade) {
    // Read before the title is moved out below.
    bool manual = util::contains_lowered(item.title, "manual intervention");
    return models::NewsItem{
        .title = std::move(item.title),
        .link = std::move(item.link),
        .published =
            util::iso_utc(item.published).value_or(""),  // the reader kept only writable dates
        .author = std::move(item.author),
        .summary = std::move(item.summary),
        .manual_intervention = manual,
        .since_last_upgrade = !last_upgrade || item.published > *last_upgrade,
    };
}

util::Result<models::NewsResponse> read_news(const util::Sysroot& sysroot,
                                             const DocumentSource& source,
                                             std::string_view default_url, size_t limit) {
    TRY_ASSIGN(Feed feed, fetch_news(source, default_url));
    models::NewsResponse response;
    // Taken over first, so a warning about the log is added after the feed's own.
    response.warnings = std::move(feed.warnings);
    auto last_upgrade =
        last_upgrade_for_news(sysroot, alpm::read_pacman_conf(sysroot), response.warnings);
    if (last_upgrade) response.last_upgrade = util::iso_utc(*last_upgrade);
    response.total = feed.items.size();
    // The feed is sorted newest first, so the front is what to show: with 10 items and a limit of
    // 3, total is 10 and three are reported.
    size_t shown = std::min(limit, feed.items.size());
    response.items.reserve(shown);
    for (size_t i = 0; i < shown; ++i)
        response.items.push_back(to_news_item(std::move(feed.items[i]), last_upgrade));
    return response;
}

}  // namespace tessera::feeds

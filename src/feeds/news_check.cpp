#include "feeds/news_check.hpp"

#include <fmt/format.h>

#include "feeds/news.hpp"

namespace tessera::feeds {

NewsCheck check_news(const util::Sysroot& sysroot, std::string_view news_url,
                     const alpm::PacmanConf& conf) {
    NewsCheck check;
    // The time limit of a fetch by the page: an unattended run waits no longer.
    auto feed = fetch_news(DocumentSource{.url = std::nullopt, .file = std::nullopt}, news_url);
    if (!feed) {
        check.warnings.push_back(
            fmt::format("The news could not be read, so the run went on without it: {}",
                        util::one_line(feed.error())));
        return check;
    }
    check.warnings = std::move(feed->warnings);
    auto last_upgrade = last_upgrade_for_news(sysroot, conf, check.warnings);
    for (auto& item : feed->items) {
        auto reported = to_news_item(std::move(item), last_upgrade);
        if (reported.manual_intervention && reported.since_last_upgrade) {
            check.notices.push_back({std::move(reported.title), std::move(reported.link),
                                     std::move(reported.published)});
        }
    }
    return check;
}

}  // namespace tessera::feeds

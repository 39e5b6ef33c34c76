#include "feeds/news_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "feeds/news.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tessera::feeds {

namespace {

bool asks_for_manual_step(const std::string& title) {
    return util::contains_lowered(title, "manual intervention");
}

// The first-seen times of the items that need one: those recorded, or now
// for an item met for the first time; `kept` collects them for the next run,
// so the record holds only items still in the feed.
class FirstSeen {
public:
    FirstSeen(std::vector<models::FirstSeenNews> recorded, time_t now)
        : recorded_(std::move(recorded)), now_(now) {}

    time_t of(const std::string& title, const std::optional<std::string>& link) {
        auto same = [&](const models::FirstSeenNews& item) {
            return item.title == title && item.link == link;
        };
        if (auto it = std::ranges::find_if(kept_, same); it != kept_.end()) return it->first_seen;
        auto it = std::ranges::find_if(recorded_, same);
        time_t seen = it != recorded_.end() ? static_cast<time_t>(it->first_seen) : now_;
        kept_.push_back({title, link, static_cast<int64_t>(seen)});
        return seen;
    }
    const std::vector<models::FirstSeenNews>& kept() const { return kept_; }
    bool changed() const { return kept_ != recorded_; }

private:
    std::vector<models::FirstSeenNews> recorded_;
    std::vector<models::FirstSeenNews> kept_;
    time_t now_;
};

}  // namespace

NewsCheck check_news(const util::Sysroot& sysroot, std::string_view news_url,
                     const alpm::PacmanConf& conf, std::vector<models::FirstSeenNews> first_seen,
                     time_t now) {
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
    FirstSeen seen(std::move(first_seen), now);

    // An item counts from its date, or, when that lies in the future or
    // cannot be read, from when a run first saw it: fail safe, and an
    // upgrade logged after that still releases the hold.
    std::vector<std::pair<time_t, models::NewsNotice>> held;
    auto hold = [&](time_t counted, const std::string& title,
                    const std::optional<std::string>& link) {
        if (last_upgrade && counted <= *last_upgrade) return;
        held.push_back({counted, {title, link, util::iso_utc(counted).value_or("")}});
    };
    for (auto& item : feed->items) {
        if (!asks_for_manual_step(item.title)) continue;
        time_t counted = item.published;
        if (item.published > now) {
            counted = seen.of(item.title, item.link);
            check.warnings.push_back(fmt::format(
                "news item '{}' is dated in the future ({}); it counts as published when first "
                "seen ({})",
                item.title, util::iso_utc(item.published).value_or(""),
                util::iso_utc(counted).value_or("")));
        }
        hold(counted, item.title, item.link);
    }
    for (const auto& item : feed->undated) {
        if (!asks_for_manual_step(item.title)) continue;
        time_t counted = seen.of(item.title, item.link);
        check.warnings[item.warning] = fmt::format(
            "news item '{}' {}; it asks for manual intervention, so it counts as "
            "published when first seen ({})",
            item.title, item.reason, util::iso_utc(counted).value_or(""));
        hold(counted, item.title, item.link);
    }
    std::ranges::stable_sort(held, [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [counted, notice] : held) check.notices.push_back(std::move(notice));

    check.first_seen = seen.kept();
    check.first_seen_changed = seen.changed();
    return check;
}

}  // namespace tessera::feeds

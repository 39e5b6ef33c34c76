#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "models/news.hpp"
#include "util/sysroot.hpp"

namespace tessera::feeds {

struct NewsCheck {
    std::vector<models::NewsNotice> notices;  // newest first
    std::vector<std::string> warnings;
    // The first-seen times to keep for the next run: those of the feed's
    // items that need one, and whether they differ from those given.
    std::vector<models::FirstSeenNews> first_seen;
    bool first_seen_changed = false;
};

// Reads the news at `news_url` before a scheduled run does anything: the
// items that ask for manual intervention and were published after the last
// upgrade in pacman's log. An item dated in the future, or whose date cannot
// be read, counts as published when a run first saw it: its time in
// `first_seen` (what the runs keep), else `now`, and a warning says so.
// Never fails: when the feed cannot be fetched or
// read, there are no notices and a warning says so, since a news outage must
// not stop security updates.
NewsCheck check_news(const util::Sysroot& sysroot, std::string_view news_url,
                     const alpm::PacmanConf& conf, std::vector<models::FirstSeenNews> first_seen,
                     time_t now);

}  // namespace tessera::feeds

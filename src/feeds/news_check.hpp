#pragma once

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
};

// Reads the news at `news_url` before a scheduled run does anything: the
// items that ask for manual intervention and were published after the last
// upgrade in pacman's log. Never fails: when the feed cannot be fetched or
// read, there are no notices and a warning says so, since a news outage must
// not stop security updates.
NewsCheck check_news(const util::Sysroot& sysroot, std::string_view news_url,
                     const alpm::PacmanConf& conf);

}  // namespace tessera::feeds

#pragma once

#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "handlers/context.hpp"
#include "models/news.hpp"

namespace tessera::handlers::news {

struct NewsCheck {
    std::vector<models::NewsNotice> notices;  // newest first
    std::vector<std::string> warnings;
};

// Reads the news before a scheduled run does anything: the items that ask
// for manual intervention and were published after the last upgrade in
// pacman's log. Never fails: when the feed cannot be fetched or read, there
// are no notices and a warning says so, since a news outage must not stop
// security updates.
NewsCheck check_news(const Context& context, const alpm::PacmanConf& conf);

}  // namespace tessera::handlers::news

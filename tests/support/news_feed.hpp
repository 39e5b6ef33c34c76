#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tessera::test {

struct FeedEntry {
    std::string title;
    time_t published;
};

// An RSS 2.0 feed as archlinux.org writes it, with one item per entry (its
// link made from the title) in the order given.
std::string news_feed(const std::vector<FeedEntry>& entries);

// The link news_feed gives an item.
std::string news_link(const std::string& title);

}  // namespace tessera::test

#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::feeds {

// One item of an RSS feed, as read.
struct FeedItem {
    std::string title;  // white space collapsed
    std::optional<std::string> link;
    time_t published = 0;
    std::optional<std::string> author;   // dc:creator, else author
    std::optional<std::string> summary;  // the description's HTML as plain text
};

struct Feed {
    std::vector<FeedItem> items;        // newest first; ties keep the feed's order
    std::vector<std::string> warnings;  // the items skipped, and why
};

// Reads an RSS 2.0 document (rss > channel > item) with expat. Text that is
// not well-formed XML fails with expat's reason and its place, a document
// whose root is not <rss> or that has no <channel> fails as not RSS, and a
// DOCTYPE declaration is refused outright, so no entity is ever declared,
// expanded or fetched. An item without a title or a date (pubDate, RFC 822)
// is skipped and named in the warnings.
util::Result<Feed> read_rss(std::string_view text);

}  // namespace tessera::feeds

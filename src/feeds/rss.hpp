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

// An item skipped for its date: none, not RFC 822, or outside the years
// 0000-9999.
struct UndatedItem {
    std::string title;
    std::optional<std::string> link;
    std::string reason;  // "has no date", "has a date that is not RFC 822 ('...')"
    size_t warning = 0;  // the index of the warning that names it
};

struct Feed {
    std::vector<FeedItem> items;        // newest first; ties keep the feed's order
    std::vector<std::string> warnings;  // the items skipped, and why
    std::vector<UndatedItem> undated;   // in the feed's order
};

// Reads an RSS 2.0 document (rss > channel > item) with expat. Text that is
// not well-formed XML fails with expat's reason and its place, a document
// whose root is not <rss> or that has no <channel> fails as not RSS, and a
// DOCTYPE declaration is refused outright, so no entity is ever declared,
// expanded or fetched. An item without a title or a date (pubDate, RFC 822)
// is skipped and named in the warnings; one with a title is kept in
// `undated`.
util::Result<Feed> read_rss(std::string_view text);

}  // namespace tessera::feeds

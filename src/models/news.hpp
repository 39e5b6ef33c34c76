#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// One announcement of Arch's news feed.
struct NewsItem {
    std::string title;
    std::optional<std::string> link;
    std::string published;  // ISO 8601 UTC
    std::optional<std::string> author;
    std::optional<std::string> summary;  // the description as plain text; null without one
    bool manual_intervention = false;    // the title says "manual intervention"
    bool since_last_upgrade = false;     // published after the last upgrade in pacman's log
};
TESSERA_JSON_RECORD(NewsItem, title, link, published, author, summary, manual_intervention,
                    since_last_upgrade)

struct NewsResponse {
    std::vector<NewsItem> items;              // newest first, at most --limit
    uint64_t total = 0;                       // the items read, before --limit
    std::optional<std::string> last_upgrade;  // ISO 8601 UTC; null when the log records none
    std::vector<std::string> warnings;        // items skipped, a log that could not be read
};
TESSERA_JSON_RECORD(NewsResponse, items, total, last_upgrade, warnings)

// A news item that asks for a manual step, published since the last upgrade:
// what holds a scheduled upgrade.
struct NewsNotice {
    std::string title;
    std::optional<std::string> link;
    std::string published;  // ISO 8601 UTC
};
TESSERA_JSON_RECORD(NewsNotice, title, link, published)

// When the scheduled runs first saw a news item that asks for manual
// intervention but whose date they cannot go by (in the future, or not
// readable): the state directory's record of it.
struct FirstSeenNews {
    std::string title;
    std::optional<std::string> link;
    int64_t first_seen = 0;  // Unix seconds
    bool operator==(const FirstSeenNews&) const = default;
};
TESSERA_JSON_RECORD(FirstSeenNews, title, link, first_seen)

struct FirstSeenNewsFile {
    std::vector<FirstSeenNews> items;
};
TESSERA_JSON_RECORD(FirstSeenNewsFile, items)

}  // namespace tessera::models

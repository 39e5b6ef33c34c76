#pragma once

#include <vector>

#include "models/news.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

// When the scheduled runs first saw the news items whose own date they
// cannot go by, kept in the state directory so that such an item holds
// upgrades from then until an upgrade is logged after it.
namespace tessera::transaction {

// The items recorded in config::NEWS_SEEN; none when the file does not
// exist yet. A file that
// cannot be read or decoded is an error.
util::Result<std::vector<models::FirstSeenNews>> load_first_seen_news(const util::Sysroot& sysroot);

// Replaces the record with `items`, safely (util/atomic_file.hpp).
util::Status save_first_seen_news(const util::Sysroot& sysroot,
                                  const std::vector<models::FirstSeenNews>& items);

}  // namespace tessera::transaction

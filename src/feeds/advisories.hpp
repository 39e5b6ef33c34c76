#pragma once

#include <cstddef>
#include <string_view>

#include "db/sync_repos.hpp"
#include "feeds/fetch.hpp"
#include "models/advisory.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::feeds {

// The published list is about 5 MB and grows with every group.
inline constexpr size_t ADVISORIES_LIMIT = 64u << 20;

// Each installed package (the local database, through libalpm) that an open
// advisory group of the security tracker's list (from `source`, or
// `default_url`) concerns, and whether the pending upgrade, as check-updates
// finds it, fixes it. The list is decoded while the databases are read.
util::Result<models::AdvisoriesResponse> check_advisories(const util::Sysroot& sysroot,
                                                          const db::IndexOptions& index,
                                                          const DocumentSource& source,
                                                          std::string_view default_url);

}  // namespace tessera::feeds

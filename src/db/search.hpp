#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "alpm/handle.hpp"
#include "db/local_index.hpp"
#include "db/sync_repos.hpp"
#include "models/package.hpp"

namespace tessera::db {

struct SearchQuery {
    std::string query;  // case-insensitive, in the name or the description
    size_t offset = 0;
    size_t limit = 50;
    std::optional<bool> installed_filter;  // absent: all hits
    std::optional<std::string> sort_by;    // "name", "repository" or "status"
    std::optional<std::string> sort_dir;   // "desc" sorts descending
};

// A page of the sync packages whose name or description contains the query,
// with their installed state and counts.
util::Result<models::SearchResponse> search(Repositories& read, const LocalPackages& local,
                                            const SearchQuery& params);

}  // namespace tessera::db

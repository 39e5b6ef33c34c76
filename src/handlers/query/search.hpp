#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

struct SearchParams {
    std::string query;  // case-insensitive, in the name or the description
    size_t offset = 0;
    size_t limit = 50;
    std::optional<bool> installed_filter;  // absent: all hits
    std::optional<std::string> sort_by;    // "name", "repository" or "status"
    std::optional<std::string> sort_dir;   // "desc" sorts descending
};

// Prints one SearchResponse line: a page of the sync packages whose name or
// description contains the query, with their installed state and counts.
util::Status search(const Context& context, const SearchParams& params);

}  // namespace tessera::handlers::query

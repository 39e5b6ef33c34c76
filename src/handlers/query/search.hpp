#pragma once

#include "db/search.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::query {

using SearchParams = db::SearchQuery;

// Prints one SearchResponse line: a page of the sync packages whose name or
// description contains the query, with their installed state and counts.
util::Status search(const Context& context, const SearchParams& params);

}  // namespace tessera::handlers::query

/*
 * Prints the news feed's latest items; feeds::read_news does the fetching and selection, with the
 * sysroot at hand for pacman's log.
 */
#include "handlers/news/news.hpp"

#include "feeds/news.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::news {

util::Status news(const Context& context, const NewsParams& params) {
    TRY_ASSIGN(auto response,
               feeds::read_news(context.sysroot, params.source, context.news_url, params.limit));
    return respond(response);
}

}  // namespace tessera::handlers::news

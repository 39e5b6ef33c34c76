/*
 * Answers the advisories command by checking the packages under the context's sysroot against the
 * list params.source selects, or the context's advisories_url, and printing the response.
 */
#include "handlers/security/advisories.hpp"

#include "db/sync_repos.hpp"
#include "feeds/advisories.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::security {

util::Status advisories(const Context& context, const AdvisoriesParams& params) {
    TRY_ASSIGN(auto response, feeds::check_advisories(context.sysroot, sync_index_options(context),
                                                      params.source, context.advisories_url));
    return respond(response);
}

}  // namespace tessera::handlers::security

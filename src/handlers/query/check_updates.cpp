#include "handlers/query/check_updates.hpp"

#include "db/sync_repos.hpp"
#include "handlers/respond.hpp"
#include "transaction/update_check.hpp"

namespace tessera::handlers::query {

util::Status check_updates(const Context& context, const CheckUpdatesParams& params) {
    auto source = params.refresh     ? transaction::UpdateSource::Refresh
                  : params.refreshed ? transaction::UpdateSource::Refreshed
                                     : transaction::UpdateSource::System;
    TRY_ASSIGN(auto response,
               transaction::check_updates(context.sysroot, sync_index_options(context), source));
    return respond(response);
}

}  // namespace tessera::handlers::query

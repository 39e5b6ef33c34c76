/*
 * Both commands follow one path: get a record from the transaction code, then print it with
 * respond. The first does a run with settings taken from the context; the second only reads back
 * what the last run saved under the sysroot.
 */
#include "handlers/schedule/scheduled_run.hpp"

#include "handlers/respond.hpp"
#include "transaction/scheduled_run.hpp"

namespace tessera::handlers::schedule {

util::Status scheduled_run(const Context& context, const NoParams&) {
    TRY_ASSIGN(auto record, transaction::scheduled_run({.sysroot = context.sysroot,
                                                        .pacman = context.pacman,
                                                        .pacman_timeout = context.pacman_timeout,
                                                        .news_url = context.news_url,
                                                        .use_index = context.use_index}));
    return respond(record);
}

util::Status last_run(const Context& context, const NoParams&) {
    TRY_ASSIGN(auto record, transaction::read_last_run(context.sysroot));
    return respond(record);
}

}  // namespace tessera::handlers::schedule

/*
 * Searches the ".files" databases for packages by their files, and refreshes those databases
 * through pacman. A search opens a handle, wraps it in FilesRepos, collects every match and only
 * then cuts out the page to print.
 */
#include "handlers/files/file_search.hpp"

#include "alpm/handle.hpp"
#include "db/file_search.hpp"
#include "db/files_repos.hpp"
#include "handlers/respond.hpp"
#include "models/files.hpp"
#include "transaction/files_refresh.hpp"
#include "util/page.hpp"

namespace tessera::handlers::files {

util::Status file_search(const Context& context, const FileSearchParams& params) {
    // The extension makes the handle use the ".files" databases in place of libalpm's default
    // ".db" ones, which carry no file lists.
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(context.sysroot, {.db_extension = ".files",
                                                  .local_check = alpm::LocalCheck::WhenRead}));
    db::FilesRepos repos(handle, context.sysroot, context.use_index);
    TRY_ASSIGN(db::FileSearch search,
               db::search_files(handle, repos, {.text = params.text, .regex = params.regex}));
    models::FileSearchResponse response;
    // The total is taken before paging, so 120 matches give 120 even when the page holds 50.
    response.total = search.matches.size();
    response.warnings = std::move(search.warnings);
    for (const auto& match : util::page_of(search.matches, params.offset, params.limit)) {
        // The installed flag is derived from the presence of an installed version, so the two
        // fields cannot disagree.
        response.results.push_back(models::FileSearchResult{
            .repository = match.repository,
            .name = match.name,
            .version = match.version,
            .paths = match.paths,
            .installed = match.installed_version.has_value(),
            .installed_version = match.installed_version,
        });
    }
    return respond(response);
}

util::Status refresh_files(const Context& context, const NoParams&) {
    TRY_ASSIGN(models::RefreshFilesResponse response,
               transaction::refresh_files(context.sysroot, context.pacman));
    return respond(response);
}

}  // namespace tessera::handlers::files

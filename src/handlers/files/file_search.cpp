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
    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot, {.db_extension = ".files"}));
    db::FilesRepos repos(handle, context.sysroot, context.use_index);
    TRY_ASSIGN(db::FileSearch search,
               db::search_files(repos, {.text = params.text, .regex = params.regex}));
    models::FileSearchResponse response;
    response.total = search.matches.size();
    response.warnings = std::move(search.warnings);
    for (auto& match : util::page_of(search.matches, params.offset, params.limit)) {
        alpm_pkg_t* local = alpm_db_get_pkg(handle.local_db(), match.name.c_str());
        response.results.push_back(models::FileSearchResult{
            .repository = match.repository,
            .name = match.name,
            .version = match.version,
            .paths = match.paths,
            .installed = local != nullptr,
            .installed_version = local != nullptr
                                     ? std::optional<std::string>(alpm_pkg_get_version(local))
                                     : std::nullopt,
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

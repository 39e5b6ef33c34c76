#include "handlers/security/advisories.hpp"

#include <fmt/format.h>

#include <future>

#include "alpm/handle.hpp"
#include "db/repo_map.hpp"
#include "db/sync_repos.hpp"
#include "feeds/advisories_decode.hpp"
#include "feeds/advisory_match.hpp"
#include "handlers/respond.hpp"

namespace tessera::handlers::security {

util::Status advisories(const Context& context, const AdvisoriesParams& params) {
    TRY_ASSIGN(feeds::Document document,
               feeds::fetch_document(params.source, context.advisories_url, "advisories",
                                     ADVISORIES_LIMIT));
    // The list is decoded while the databases are read: each takes about as
    // long as the other. Decoding touches nothing but the text.
    auto decoding = std::async([&document] { return feeds::decode_advisories(document.text); });

    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(context.sysroot));
    alpm_db_t* local = handle.local_db();
    // The pending upgrades by check-updates' rule: the first sync database
    // that holds the name decides, when its version is newer.
    models::AdvisoriesResponse response;
    db::SyncRepos repos(handle, context.sysroot, sync_index_options(context));
    response.warnings = db::repo_warnings(repos);

    auto groups = decoding.get();
    if (!groups) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to parse advisories from {}", document.origin),
                             std::move(groups.error())));
    }
    auto installed = [local](const std::string& name) -> const char* {
        alpm_pkg_t* pkg = alpm_db_get_pkg(local, name.c_str());
        return pkg == nullptr ? nullptr : alpm_pkg_get_version(pkg);
    };
    response.groups = groups->size();
    response.packages = feeds::match_advisories(*groups, installed);
    feeds::add_pending_upgrades(response.packages, [&](const std::string& name) -> const char* {
        auto found = repos.find_first(name);
        const char* current = installed(name);
        if (!found || current == nullptr) return nullptr;
        const char* offered = found->second.version().data();  // a C string in the index
        return alpm_pkg_vercmp(offered, current) > 0 ? offered : nullptr;
    });
    response.total = response.packages.size();
    response.counts = feeds::count_severities(response.packages);
    return respond(response);
}

}  // namespace tessera::handlers::security

#include "feeds/advisories.hpp"

#include <fmt/format.h>

#include <future>

#include "alpm/handle.hpp"
#include "alpm/local.hpp"
#include "alpm/version.hpp"
#include "db/repo_map.hpp"
#include "db/sync_repos.hpp"
#include "feeds/advisories_decode.hpp"
#include "feeds/advisory_match.hpp"

namespace tessera::feeds {

util::Result<models::AdvisoriesResponse> check_advisories(const util::Sysroot& sysroot,
                                                          const db::IndexOptions& index,
                                                          const DocumentSource& source,
                                                          std::string_view default_url) {
    TRY_ASSIGN(Document document,
               fetch_document(source, default_url, "advisories", ADVISORIES_LIMIT));
    // The list is decoded while the databases are read: each takes about as
    // long as the other. Decoding touches nothing but the text.
    auto decoding = std::async([&document] { return decode_advisories(document.text); });

    TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot));
    // The pending upgrades by check-updates' rule: the first sync database
    // that holds the name decides, when its version is newer.
    models::AdvisoriesResponse response;
    db::SyncRepos repos(handle, sysroot, index);
    response.warnings = db::repo_warnings(repos);

    auto groups = decoding.get();
    if (!groups) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to parse advisories from {}", document.origin),
                             std::move(groups.error())));
    }
    auto installed = [&handle](const std::string& name) {
        return alpm::installed_version(handle, name);
    };
    response.groups = groups->size();
    response.packages = match_advisories(*groups, installed);
    add_pending_upgrades(response.packages, [&](const std::string& name) -> const char* {
        auto found = repos.find_first(name);
        const char* current = installed(name);
        if (!found || current == nullptr) return nullptr;
        const char* offered = found->second.version().data();  // a C string in the index
        return alpm::compare_versions(offered, current) > 0 ? offered : nullptr;
    });
    response.total = response.packages.size();
    response.counts = count_severities(response.packages);
    return response;
}

}  // namespace tessera::feeds

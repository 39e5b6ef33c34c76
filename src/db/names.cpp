/*
 * Gathers plain lists of names for packages and repositories under a given sysroot. Each function
 * opens its own source, copies the names out and returns them, so the result outlives the handle,
 * index or configuration it came from. A source that fails to open or load passes its error to the
 * caller.
 */
#include "db/names.hpp"

#include <algorithm>

#include "alpm/handle.hpp"
#include "alpm/local.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "db/local_entries.hpp"
#include "db/sync_repos.hpp"

namespace tessera::db {

namespace {

// unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a, b, b
// and then a, b.
std::vector<std::string> sorted_once(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

util::Result<std::vector<std::string>> installed_names(const util::Sysroot& sysroot) {
    // Entry names only: libalpm reads nothing.
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(sysroot, {.sync_dbs = alpm::SyncDbs::Skip,
                                          .local_check = alpm::LocalCheck::WhenRead}));
    TRY_ASSIGN(auto entries, read_local_entries(alpm::local_db_dir(handle)));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) names.push_back(std::move(entry.name));
    return names;  // sorted by name, each once
}

util::Result<std::vector<std::string>> sync_names(const util::Sysroot& sysroot, bool use_index) {
    TRY_ASSIGN(alpm::Handle handle,
               alpm::get_handle(sysroot, {.local_check = alpm::LocalCheck::WhenRead}));
    IndexOptions options;
    options.use_index = use_index;
    SyncRepos repos(handle, sysroot, options);
    std::vector<std::string> names;
    for (size_t i = 0; i < repos.size(); ++i) {
        const SyncRepo& repo = repos[i];
        // A repository that is not usable is passed over without an error, so the list may lack
        // its names.
        if (!repo.usable()) continue;
        for (size_t j = 0; j < repo.index->size(); ++j)
            names.emplace_back(repo.index->at(j).name());
    }
    // Several repositories may hold the same package name; it is listed once.
    return sorted_once(std::move(names));
}

// Keeps the order of the parsed configuration, unlike the sorted lists of the other functions.
util::Result<std::vector<std::string>> repository_names(const util::Sysroot& sysroot) {
    TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
    std::vector<std::string> names;
    names.reserve(conf.repos.size());
    for (const auto& repo : conf.repos) names.push_back(repo.name);
    return names;
}

util::Result<std::vector<std::string>> ignored_names(const util::Sysroot& sysroot) {
    TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
    return sorted_once(std::move(stored.ignored_packages));
}

}  // namespace tessera::db

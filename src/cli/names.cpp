#include "cli/names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "db/local_entries.hpp"
#include "db/sync_repos.hpp"

namespace tessera::cli {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TYPES = {{
    {"PACKAGE", "installed"},
    {"NAME", "sync"},
    {"REPO", "repositories"},
    {"IGNORED", "ignored"},
}};

std::vector<std::string> sorted_once(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

std::optional<NameList> name_list(std::string_view word) {
    if (word == "installed") return NameList::Installed;
    if (word == "sync") return NameList::Sync;
    if (word == "repositories") return NameList::Repositories;
    if (word == "ignored") return NameList::Ignored;
    return std::nullopt;
}

std::optional<std::string> list_of_type(std::string_view type) {
    for (const auto& [name, list] : TYPES) {
        if (name == type) return std::string(list);
    }
    return std::nullopt;
}

util::Result<std::vector<std::string>> list_names(const util::Sysroot& sysroot, NameList list,
                                                  bool use_index) {
    std::vector<std::string> names;
    switch (list) {
        case NameList::Installed: {
            TRY_ASSIGN(alpm::Handle handle,
                       alpm::get_handle(
                           sysroot, {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt}));
            TRY_ASSIGN(auto entries, db::read_local_entries(handle.db_path() + "local"));
            for (auto& entry : entries) names.push_back(std::move(entry.name));
            return names;  // sorted by name, each once
        }
        case NameList::Sync: {
            TRY_ASSIGN(alpm::Handle handle, alpm::get_handle(sysroot));
            db::IndexOptions options;
            options.use_index = use_index;
            db::SyncRepos repos(handle, sysroot, options);
            for (size_t i = 0; i < repos.size(); ++i) {
                const db::SyncRepo& repo = repos[i];
                if (!repo.usable()) continue;
                for (size_t j = 0; j < repo.index->size(); ++j)
                    names.emplace_back(repo.index->at(j).name());
            }
            return sorted_once(std::move(names));
        }
        case NameList::Repositories: {
            TRY_ASSIGN(alpm::PacmanConf conf, alpm::read_pacman_conf(sysroot));
            for (const auto& repo : conf.repos) names.push_back(repo.name);
            return names;
        }
        case NameList::Ignored: {
            TRY_ASSIGN(config::AppConfig stored, config::AppConfig::load(sysroot));
            return sorted_once(std::move(stored.ignored_packages));
        }
    }
    return names;
}

}  // namespace tessera::cli

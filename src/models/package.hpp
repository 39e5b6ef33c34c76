#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// The records the package queries print. Every text is an owned copy, so a
// record outlives the libalpm handle it was read from. Each record's JSON
// writer follows it and lists the keys in the order of its fields.

struct Package {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    int64_t installed_size = 0;
    std::optional<int64_t> install_date;
    std::string reason;
    std::optional<std::string> repository;
};
TESSERA_JSON_RECORD(Package, name, version, description, installed_size, install_date, reason,
                    repository)

struct PackageListResponse {
    std::vector<Package> packages;
    uint64_t total = 0;
    uint64_t total_explicit = 0;
    uint64_t total_dependency = 0;
    std::vector<std::string> repositories;
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(PackageListResponse, packages, total, total_explicit, total_dependency,
                    repositories, warnings)

struct UpdateInfo {
    std::string name;
    std::string current_version;
    std::string new_version;
    int64_t download_size = 0;
    int64_t current_size = 0;
    int64_t new_size = 0;
    std::string repository;
    // Held back by pacman.conf's IgnorePkg or IgnoreGroup or by the
    // backend's ignore list, as libalpm matches them.
    bool ignored = false;
};
TESSERA_JSON_RECORD(UpdateInfo, name, current_version, new_version, download_size, current_size,
                    new_size, repository, ignored)

struct UpdatesResponse {
    std::vector<UpdateInfo> updates;
    std::vector<std::string> warnings;
    std::string source = "system";  // "system" or "refreshed" (the private copy)
    // The oldest modification time of the database files read (Unix seconds).
    std::optional<int64_t> refreshed_at;
    uint64_t total_ignored = 0;  // how many of `updates` are ignored
};
TESSERA_JSON_RECORD(UpdatesResponse, updates, warnings, source, refreshed_at, total_ignored)

struct PackageDetails {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> url;
    std::vector<std::string> licenses;
    std::vector<std::string> groups;
    std::vector<std::string> provides;
    std::vector<std::string> depends;
    std::vector<std::string> optdepends;
    std::vector<std::string> conflicts;
    std::vector<std::string> replaces;
    int64_t installed_size = 0;
    std::optional<std::string> packager;
    std::optional<std::string> architecture;
    int64_t build_date = 0;
    std::optional<int64_t> install_date;
    std::string reason;
    std::vector<std::string> validation;
    std::optional<std::string> repository;
    // The installed packages that need it, and that it is optional for, as
    // pacman -Qi lists them.
    std::vector<std::string> required_by;
    std::vector<std::string> optional_for;
    std::vector<std::string> warnings;  // the sync databases that hold nothing, and why
};
TESSERA_JSON_RECORD(PackageDetails, name, version, description, url, licenses, groups, provides,
                    depends, optdepends, conflicts, replaces, installed_size, packager,
                    architecture, build_date, install_date, reason, validation, repository,
                    required_by, optional_for, warnings)

struct SyncPackageDetails {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> url;
    std::vector<std::string> licenses;
    std::vector<std::string> groups;
    std::vector<std::string> provides;
    std::vector<std::string> depends;
    std::vector<std::string> optdepends;
    std::vector<std::string> conflicts;
    std::vector<std::string> replaces;
    int64_t download_size = 0;
    int64_t installed_size = 0;
    std::optional<std::string> packager;
    std::optional<std::string> architecture;
    int64_t build_date = 0;
    std::string repository;
    std::vector<std::string> warnings;  // the sync databases that hold nothing, and why
};
TESSERA_JSON_RECORD(SyncPackageDetails, name, version, description, url, licenses, groups, provides,
                    depends, optdepends, conflicts, replaces, download_size, installed_size,
                    packager, architecture, build_date, repository, warnings)

struct SearchResult {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::string repository;
    bool installed = false;
    std::optional<std::string> installed_version;
};
TESSERA_JSON_RECORD(SearchResult, name, version, description, repository, installed,
                    installed_version)

struct SearchResponse {
    std::vector<SearchResult> results;
    uint64_t total = 0;
    uint64_t total_installed = 0;
    uint64_t total_not_installed = 0;
    std::vector<std::string> repositories;
    std::vector<std::string> warnings;  // the sync databases that hold nothing, and why
};
TESSERA_JSON_RECORD(SearchResponse, results, total, total_installed, total_not_installed,
                    repositories, warnings)

struct OrphanPackage {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    int64_t installed_size = 0;
    std::optional<int64_t> install_date;
    std::optional<std::string> repository;
};
TESSERA_JSON_RECORD(OrphanPackage, name, version, description, installed_size, install_date,
                    repository)

struct OrphanResponse {
    std::vector<OrphanPackage> orphans;
    int64_t total_size = 0;
    // The sync repositories that could not be read and might have held an
    // orphan: with one, a null `repository` may not mean a foreign package.
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(OrphanResponse, orphans, total_size, warnings)

}  // namespace tessera::models

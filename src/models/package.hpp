#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// The records the package queries print. Every text is an owned copy, so a
// record outlives the libalpm handle it was read from.

struct Package {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    int64_t installed_size = 0;
    std::optional<int64_t> install_date;
    std::string reason;
    std::optional<std::string> repository;
};

struct PackageListResponse {
    std::vector<Package> packages;
    uint64_t total = 0;
    uint64_t total_explicit = 0;
    uint64_t total_dependency = 0;
    std::vector<std::string> repositories;
    std::vector<std::string> warnings;
};

struct UpdateInfo {
    std::string name;
    std::string current_version;
    std::string new_version;
    int64_t download_size = 0;
    int64_t current_size = 0;
    int64_t new_size = 0;
    std::string repository;
};

struct UpdatesResponse {
    std::vector<UpdateInfo> updates;
    std::vector<std::string> warnings;
};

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
};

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
};

struct SearchResult {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::string repository;
    bool installed = false;
    std::optional<std::string> installed_version;
};

struct SearchResponse {
    std::vector<SearchResult> results;
    uint64_t total = 0;
    uint64_t total_installed = 0;
    uint64_t total_not_installed = 0;
    std::vector<std::string> repositories;
};

struct OrphanPackage {
    std::string name;
    std::string version;
    std::optional<std::string> description;
    int64_t installed_size = 0;
    std::optional<int64_t> install_date;
    std::optional<std::string> repository;
};

struct OrphanResponse {
    std::vector<OrphanPackage> orphans;
    int64_t total_size = 0;
};

void to_json(Json& json, const Package& record);
void to_json(Json& json, const PackageListResponse& record);
void to_json(Json& json, const UpdateInfo& record);
void to_json(Json& json, const UpdatesResponse& record);
void to_json(Json& json, const PackageDetails& record);
void to_json(Json& json, const SyncPackageDetails& record);
void to_json(Json& json, const SearchResult& record);
void to_json(Json& json, const SearchResponse& record);
void to_json(Json& json, const OrphanPackage& record);
void to_json(Json& json, const OrphanResponse& record);

}  // namespace tessera::models

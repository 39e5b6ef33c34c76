#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

struct CachedVersion {
    std::string version;
    std::string file;  // the archive's path
    int64_t size = 0;
    bool installed = false;  // the version the local database holds
};
TESSERA_JSON_RECORD(CachedVersion, version, file, size, installed)

struct CachedPackage {
    std::string name;
    std::string architecture;
    std::vector<CachedVersion> versions;  // newest first
    int64_t total_size = 0;
};
TESSERA_JSON_RECORD(CachedPackage, name, architecture, versions, total_size)

struct CacheResponse {
    std::vector<std::string> cache_dirs;
    std::vector<CachedPackage> packages;  // by name, then architecture
    uint64_t total_files = 0;             // package archives
    int64_t total_size = 0;
    uint64_t signature_files = 0;  // ".sig"
    uint64_t partial_files = 0;    // ".part"
    uint64_t other_entries = 0;    // anything else: names that do not parse, links, directories
};
TESSERA_JSON_RECORD(CacheResponse, cache_dirs, packages, total_files, total_size, signature_files,
                    partial_files, other_entries)

struct RemovedFile {
    std::string file;
    int64_t size = 0;
};
TESSERA_JSON_RECORD(RemovedFile, file, size)

struct FailedRemoval {
    std::string file;
    std::string reason;
};
TESSERA_JSON_RECORD(FailedRemoval, file, reason)

struct CleanCacheResponse {
    bool dry_run = false;
    std::vector<RemovedFile> removed;  // or, in a dry run, what would be
    std::vector<FailedRemoval> failed;
    int64_t bytes_freed = 0;
};
TESSERA_JSON_RECORD(CleanCacheResponse, dry_run, removed, failed, bytes_freed)

// One archive of a package that the system can go to without a network.
struct ArchiveVersion {
    std::string version;
    std::string file;  // the archive's path
    int64_t size = 0;
    bool signature = false;  // FILE.sig is there
    std::string architecture;
    // By libalpm's version order against the installed version: "older",
    // "same", "newer"; null when the package is not installed.
    std::optional<std::string> compared_to_installed;
};
TESSERA_JSON_RECORD(ArchiveVersion, version, file, size, signature, architecture,
                    compared_to_installed)

struct VersionsResponse {
    std::string name;
    std::optional<std::string> installed_version;
    // The first sync repository's that holds the name, and which one.
    std::optional<std::string> sync_version;
    std::optional<std::string> sync_repository;
    std::vector<ArchiveVersion> versions;  // newest first; equal versions in the directories' order
};
TESSERA_JSON_RECORD(VersionsResponse, name, installed_version, sync_version, sync_repository,
                    versions)

}  // namespace tessera::models

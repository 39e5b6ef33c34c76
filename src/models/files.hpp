#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// The records of the file commands. Every path is absolute, with a leading
// '/', as pacman -Qo and -Ql print them.

struct PackageRef {
    std::string name;
    std::string version;
};
TESSERA_JSON_RECORD(PackageRef, name, version)

// One path asked about: the path the owners were looked up by (its
// directory part with links resolved, a directory's with a final '/'), and
// who owns it; with no owner, why.
struct PathOwner {
    std::string path;
    std::optional<std::string> resolved;
    bool exists = false;
    std::vector<PackageRef> owners;
    std::optional<std::string> reason;
};
TESSERA_JSON_RECORD(PathOwner, path, resolved, exists, owners, reason)

struct OwnerResponse {
    std::vector<PathOwner> results;
};
TESSERA_JSON_RECORD(OwnerResponse, results)

// kind: "file", "directory", "link" or "other" as the file system has it
// now; null when nothing is there.
struct PackageFile {
    std::string path;
    std::optional<std::string> kind;
    bool backup = false;
};
TESSERA_JSON_RECORD(PackageFile, path, kind, backup)

struct PackageFilesResponse {
    std::string name;
    std::string version;
    std::vector<PackageFile> files;
    uint64_t total = 0;
};
TESSERA_JSON_RECORD(PackageFilesResponse, name, version, files, total)

struct FileSearchResult {
    std::string repository;
    std::string name;
    std::string version;
    std::vector<std::string> paths;
    bool installed = false;
    std::optional<std::string> installed_version;
};
TESSERA_JSON_RECORD(FileSearchResult, repository, name, version, paths, installed,
                    installed_version)

struct FileSearchResponse {
    std::vector<FileSearchResult> results;
    uint64_t total = 0;
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(FileSearchResponse, results, total, warnings)

struct RefreshFilesResponse {
    bool success = false;
    std::vector<std::string> changed;
    std::vector<std::string> unchanged;
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(RefreshFilesResponse, success, changed, unchanged, warnings)

// One thing pacman -Qk or -Qkk reports about a file. `reason` is pacman's
// ("No such file or directory", "Size mismatch", ...); `backup`: a backup
// file, where a change is reported but is no fault.
struct FileFinding {
    std::string path;
    std::string reason;
    bool backup = false;
};
TESSERA_JSON_RECORD(FileFinding, path, reason, backup)

// `files`: how many were checked; `problems`: how many of them pacman counts
// as missing (-Qk) or altered (-Qkk).
struct PackageCheck {
    std::string name;
    std::string version;
    uint64_t files = 0;
    uint64_t problems = 0;
    std::vector<FileFinding> findings;
};
TESSERA_JSON_RECORD(PackageCheck, name, version, files, problems, findings)

struct VerifyResponse {
    bool full = false;
    std::vector<PackageCheck> packages;
    uint64_t total_files = 0;
    uint64_t total_problems = 0;
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(VerifyResponse, full, packages, total_files, total_problems, warnings)

}  // namespace tessera::models

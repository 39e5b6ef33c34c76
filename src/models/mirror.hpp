#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// One mirror as the backend reports it from the status feed.
struct MirrorStatus {
    std::string url;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> last_sync;
    std::optional<int64_t> delay;
    std::optional<double> score;
    std::optional<double> completion_pct;
    bool active = false;
    bool ipv4 = false;
    bool ipv6 = false;
};
TESSERA_JSON_RECORD(MirrorStatus, url, country, country_code, last_sync, delay, score,
                    completion_pct, active, ipv4, ipv6)

// One entry of pacman's mirror list.
struct MirrorEntry {
    std::string url;
    bool enabled = false;
    std::optional<std::string> comment;

    bool operator==(const MirrorEntry&) const = default;
};
TESSERA_JSON_RECORD(MirrorEntry, url, enabled, comment)

struct MirrorStatusResponse {
    std::vector<MirrorStatus> mirrors;  // in feed order
    uint64_t total = 0;
    std::optional<std::string> last_check;
};
TESSERA_JSON_RECORD(MirrorStatusResponse, mirrors, total, last_check)

struct MirrorTestResponse {
    std::string url;  // the address given
    bool success = false;
    std::optional<int64_t> http_status;
    std::optional<double> time_to_first_byte;  // seconds
    uint64_t bytes_received = 0;
    std::optional<double> speed;  // bytes per second, only for a successful test
    std::optional<uint64_t> content_length;
    std::optional<std::string> error;
    std::string database_url;  // the core.db address requested
};
TESSERA_JSON_RECORD(MirrorTestResponse, url, success, http_status, time_to_first_byte,
                    bytes_received, speed, content_length, error, database_url)

struct MirrorListResponse {
    std::vector<MirrorEntry> entries;  // in file order
    uint64_t total = 0;
    uint64_t enabled = 0;
    std::optional<int64_t> modified;  // whole seconds since the epoch; null before it
};
TESSERA_JSON_RECORD(MirrorListResponse, entries, total, enabled, modified)

struct SaveMirrorsResponse {
    uint64_t total = 0;
    uint64_t enabled = 0;
    std::optional<std::string> backup;  // the copy of the previous list, when there was one
    std::vector<std::string> removed_backups;
    bool changed = false;  // false: the list already held these entries; nothing was written
};
TESSERA_JSON_RECORD(SaveMirrorsResponse, total, enabled, backup, removed_backups, changed)

struct BackupFailure {
    std::string name;
    std::string reason;
};
TESSERA_JSON_RECORD(BackupFailure, name, reason)

struct CleanupBackupsResponse {
    std::vector<std::string> kept;  // newest first
    std::vector<std::string> removed;
    std::vector<BackupFailure> failed;
};
TESSERA_JSON_RECORD(CleanupBackupsResponse, kept, removed, failed)

}  // namespace tessera::models

#pragma once

#include <string>
#include <string_view>

// Every directory and file the backend owns, named once: each as the
// directory it is in and its name there, so that a file is opened by name
// relative to its open directory and shown by its whole path.
namespace tessera::config {

struct OwnedPath {
    const char* directory;
    const char* name;

    std::string path() const { return std::string(directory) + "/" + name; }
};

// The backend's own directories, each in a directory of the system's.
inline constexpr OwnedPath CONFIG_DIR{"/etc", "tessera"};
inline constexpr OwnedPath STATE_DIR{"/var/lib", "tessera"};
inline constexpr OwnedPath CACHE_DIR{"/var/cache", "tessera"};

// The configuration and the lock its updates take.
inline constexpr OwnedPath CONFIG_FILE{"/etc/tessera", "config.json"};
inline constexpr OwnedPath CONFIG_LOCK{"/etc/tessera", "config.json.lock"};

// The lock that lets one scheduled run or action change the system at a
// time, the last run's record, and the private copy of the sync databases
// the scheduled runs and the upgrade's preview refresh.
inline constexpr OwnedPath RUN_LOCK{"/var/lib/tessera", "scheduled-run.lock"};
inline constexpr OwnedPath LAST_RUN{"/var/lib/tessera", "last-run.json"};
inline constexpr OwnedPath CHECK_DB{"/var/lib/tessera", "checkdb"};
// The versions and install reasons of what the actions removed, for undo.
inline constexpr OwnedPath REMOVED_REASONS{"/var/lib/tessera", "removed-reasons.json"};
// When the scheduled runs first saw each news item whose own date they
// cannot go by.
inline constexpr OwnedPath NEWS_SEEN{"/var/lib/tessera", "news-first-seen.json"};

// The indexes of pacman's sync databases and of the private copy.
inline constexpr OwnedPath SYNC_INDEX_DIR{"/var/cache/tessera", "sync"};
inline constexpr OwnedPath CHECK_INDEX_DIR{"/var/cache/tessera", "checkdb"};
// The indexes of the repositories' ".files" databases.
inline constexpr OwnedPath FILES_INDEX_DIR{"/var/cache/tessera", "files"};

// The local database's index, history's checkpoints of pacman's log and
// list-cache's listings of the cache directories.
inline constexpr OwnedPath LOCAL_INDEX_DIR{"/var/cache/tessera", "local"};
inline constexpr OwnedPath HISTORY_CHECKPOINT_DIR{"/var/cache/tessera", "history"};
inline constexpr OwnedPath CACHE_LISTING_DIR{"/var/cache/tessera", "pkgcache"};

// A directory of CACHE_DIR as a path below CACHE_DIR.directory ("tessera/sync").
inline std::string below_cache_dir(OwnedPath dir) {
    return std::string(CACHE_DIR.name) + "/" + dir.name;
}

// Whether `entry` is directly inside the directory `dir`.
constexpr bool holds(OwnedPath dir, OwnedPath entry) {
    std::string_view in = entry.directory;
    std::string_view parent = dir.directory;
    std::string_view name = dir.name;
    return in.size() == parent.size() + 1 + name.size() && in.starts_with(parent) &&
           in[parent.size()] == '/' && in.ends_with(name);
}
static_assert(holds(CONFIG_DIR, CONFIG_FILE) && holds(CONFIG_DIR, CONFIG_LOCK));
static_assert(holds(STATE_DIR, RUN_LOCK) && holds(STATE_DIR, LAST_RUN) &&
              holds(STATE_DIR, CHECK_DB) && holds(STATE_DIR, REMOVED_REASONS) &&
              holds(STATE_DIR, NEWS_SEEN));
static_assert(holds(CACHE_DIR, SYNC_INDEX_DIR) && holds(CACHE_DIR, CHECK_INDEX_DIR));
static_assert(holds(CACHE_DIR, LOCAL_INDEX_DIR) && holds(CACHE_DIR, HISTORY_CHECKPOINT_DIR) &&
              holds(CACHE_DIR, CACHE_LISTING_DIR) && holds(CACHE_DIR, FILES_INDEX_DIR));

}  // namespace tessera::config

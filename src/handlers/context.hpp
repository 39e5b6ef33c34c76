#pragma once

#include <functional>
#include <string>

#include "config/systemd.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {
struct IndexOptions;
}  // namespace tessera::db

namespace tessera::handlers {

inline constexpr const char* DEFAULT_MIRROR_STATUS_URL =
    "https://archlinux.org/mirrors/status/json/";
inline constexpr const char* DEFAULT_NEWS_URL = "https://archlinux.org/feeds/news/";
inline constexpr const char* DEFAULT_ADVISORIES_URL =
    "https://security.archlinux.org/issues/all.json";

// What every command sees besides its own parameters: the system it works
// on and the TESSERA_* settings, read once when the program starts.
struct Context {
    util::Sysroot sysroot;          // --sysroot, TESSERA_SYSROOT
    config::SystemdTools systemd;   // TESSERA_SYSTEMCTL, TESSERA_SYSTEMD_ANALYZE
    std::string pacman = "pacman";  // TESSERA_PACMAN
    // TESSERA_PACMAN_TIMEOUT: pacman's time limit in seconds, checked where
    // pacman runs (transaction::pacman_time_limit); empty: 6 hours.
    std::string pacman_timeout;
    std::string mirror_status_url = DEFAULT_MIRROR_STATUS_URL;  // TESSERA_MIRROR_STATUS_URL
    bool use_index = true;  // TESSERA_NO_INDEX (any value but 0) turns the indexes off
    std::string news_url = DEFAULT_NEWS_URL;              // TESSERA_NEWS_URL
    std::string advisories_url = DEFAULT_ADVISORIES_URL;  // TESSERA_ADVISORIES_URL
    // The running system's process list, also under --sysroot.
    std::string proc_dir = "/proc";  // TESSERA_PROC
    std::string kernel_release;      // TESSERA_KERNEL_RELEASE; empty: uname's
};

// How the commands read pacman's own sync databases: through their index in
// config::SYNC_INDEX_DIR unless the context turns it off.
db::IndexOptions sync_index_options(const Context& context);
// And the local database: through its index in "/var/cache/tessera/local".
db::IndexOptions local_index_options(const Context& context);

// The parameters of a command that takes none.
struct NoParams {};

// Looks up one setting by its name: std::getenv, or a table in tests.
using SettingLookup = std::function<const char*(const char* name)>;

// The context for the sysroot given (made absolute), each setting taken from
// `lookup` when it is set and not empty.
Context make_context(const std::string& sysroot_dir, const SettingLookup& lookup);

}  // namespace tessera::handlers

/*
 * Builds the Context that the commands share from the sysroot and the named settings, and derives
 * the options for the two database indexes from it.
 */
#include "handlers/context.hpp"

#include <filesystem>

#include "config/paths.hpp"
#include "db/sync_repos.hpp"

namespace tessera::handlers {

Context make_context(const std::string& sysroot_dir, const SettingLookup& lookup) {
    Context context;
    std::error_code ec;
    // The overload with an error code does not throw; if the path cannot be made absolute, the
    // text is used as given.
    auto absolute = std::filesystem::absolute(sysroot_dir, ec);
    context.sysroot.dir = ec ? sysroot_dir : absolute.string();
    auto set = [&lookup](const char* name, std::string& target) {
        // An empty setting counts as unset, so the default in Context stays. The value is copied
        // at once, so the pointer from lookup need not outlive this call.
        if (const char* value = lookup(name); value != nullptr && *value != '\0') target = value;
    };
    set("TESSERA_SYSTEMCTL", context.systemd.systemctl);
    set("TESSERA_SYSTEMD_ANALYZE", context.systemd.systemd_analyze);
    set("TESSERA_PACMAN", context.pacman);
    set("TESSERA_PACMAN_TIMEOUT", context.pacman_timeout);
    set("TESSERA_MIRROR_STATUS_URL", context.mirror_status_url);
    std::string no_index;
    set("TESSERA_NO_INDEX", no_index);
    // Unset or "0" leaves the indexes on; anything else turns them off, even "false".
    context.use_index = no_index.empty() || no_index == "0";
    set("TESSERA_NEWS_URL", context.news_url);
    set("TESSERA_ADVISORIES_URL", context.advisories_url);
    set("TESSERA_PROC", context.proc_dir);
    set("TESSERA_KERNEL_RELEASE", context.kernel_release);
    return context;
}

db::IndexOptions sync_index_options(const Context& context) {
    return db::IndexOptions{.use_index = context.use_index, .directory = config::SYNC_INDEX_DIR};
}

db::IndexOptions local_index_options(const Context& context) {
    return db::IndexOptions{.use_index = context.use_index, .directory = config::LOCAL_INDEX_DIR};
}

}  // namespace tessera::handlers

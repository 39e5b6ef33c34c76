/*
 * Lists and edits the ignored package names kept in the application's configuration. Both edits go
 * through update_list, which owns the sequence of check, lock, load, change, save and answer; they
 * supply only the change itself and its message. Listing loads the same configuration but takes no
 * lock.
 */
#include "handlers/ignore/ignore_list.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/update_lock.hpp"
#include "handlers/respond.hpp"
#include "models/config.hpp"
#include "util/package_name.hpp"

namespace tessera::handlers::ignore {

namespace {

using config::AppConfig;

// Loads, lets `change` alter the list, and saves when it did, all under the
// update lock.
template <class Change>
util::Status update_list(const util::Sysroot& sysroot, const std::string& name, Change change) {
    // Checked before the lock and the load, so a malformed name neither waits for another writer
    // nor reaches the stored list.
    TRY(util::check_package_name(name));
    // Taken before the load: otherwise two writers could start from the same list, and the later
    // save would drop the earlier one's change.
    TRY_ASSIGN(util::Fd lock, config::lock_for_update(sysroot));
    TRY_ASSIGN(AppConfig config, AppConfig::load(sysroot));
    models::IgnoreOperationResponse response = change(config);
    response.package = name;
    // A refused change skips the save but is still answered, so the command itself succeeds with
    // success false.
    if (response.success) TRY(config.save(sysroot));
    return respond(response);
}

}  // namespace

util::Status list_ignored(const Context& context, const NoParams&) {
    TRY_ASSIGN(AppConfig config, AppConfig::load(context.sysroot));
    return respond(
        models::IgnoredPackagesResponse{config.ignored_packages, config.ignored_packages.size()});
}

util::Status ignore_package(const Context& context, const IgnoreParams& params) {
    const std::string& name = params.name;
    return update_list(context.sysroot, name, [&name](AppConfig& config) {
        if (!config.add_ignored(name)) {
            return models::IgnoreOperationResponse{
                false, {}, fmt::format("Package '{}' is already ignored", name)};
        }
        return models::IgnoreOperationResponse{
            true, {}, fmt::format("Package '{}' is now ignored", name)};
    });
}

util::Status unignore_package(const Context& context, const IgnoreParams& params) {
    const std::string& name = params.name;
    return update_list(context.sysroot, name, [&name](AppConfig& config) {
        // The count of removed entries decides: a name stored twice gives 2 and still counts as
        // one successful removal.
        if (config.remove_ignored(name) == 0) {
            return models::IgnoreOperationResponse{
                false, {}, fmt::format("Package '{}' is not ignored", name)};
        }
        return models::IgnoreOperationResponse{
            true, {}, fmt::format("Package '{}' is no longer ignored", name)};
    });
}

}  // namespace tessera::handlers::ignore

/*
 * Shows and edits the ignore list held in the application's configuration. Listing only loads and
 * prints; the two edits pass a small function to update_list, which does the checking, locking,
 * loading, saving and printing around it. That function reports through its success flag whether
 * the list changed, and the flag decides whether the file is written.
 */
#include "handlers/config/ignored.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/package_name.hpp"
#include "config/update_lock.hpp"
#include "handlers/respond.hpp"
#include "models/config.hpp"
#include "util/text.hpp"

namespace tessera::handlers::config {

namespace {

using tessera::config::AppConfig;

// The rejected name goes through util::printable before it is quoted in the message, since it may
// hold any bytes.
util::Status check_name(const std::string& name) {
    if (tessera::config::is_valid_package_name(name)) return {};
    return std::unexpected(util::make_error(
        fmt::format("Invalid package name '{}'", util::printable(name)),
        "a package name is letters, digits and @._+- and does not start with - or ."));
}

// Loads, lets `change` alter the list, and saves when it did, all under the
// update lock.
template <class Change>
util::Status update_list(const util::Sysroot& sysroot, const std::string& name, Change change) {
    if (auto status = check_name(name); !status) return status;
    // The lock is taken before the load and held until the function returns. Loading first would
    // let another update save in between, and this save would then undo it.
    auto lock = tessera::config::lock_for_update(sysroot);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto config = AppConfig::load(sysroot);
    if (!config) return std::unexpected(std::move(config.error()));
    models::IgnoreOperationResponse response = change(*config);
    // The callbacks leave the package field empty, so it is filled in here for both outcomes.
    response.package = name;
    // An edit that changed nothing skips the save but is still answered with a response, not an
    // error. A failed save returns before anything is printed, so success is never reported for a
    // change that was not stored.
    if (response.success) {
        if (auto saved = config->save(sysroot); !saved) return saved;
    }
    return respond(response);
}

}  // namespace

util::Status list_ignored(const util::Sysroot& sysroot) {
    auto config = AppConfig::load(sysroot);
    if (!config) return std::unexpected(std::move(config.error()));
    models::IgnoredPackagesResponse response{config->ignored_packages,
                                             config->ignored_packages.size()};
    return respond(response);
}

util::Status ignore_package(const util::Sysroot& sysroot, const std::string& name) {
    return update_list(sysroot, name, [&name](AppConfig& config) {
        if (!config.add_ignored(name)) {
            return models::IgnoreOperationResponse{
                false, {}, fmt::format("Package '{}' is already ignored", name)};
        }
        return models::IgnoreOperationResponse{
            true, {}, fmt::format("Package '{}' is now ignored", name)};
    });
}

util::Status unignore_package(const util::Sysroot& sysroot, const std::string& name) {
    return update_list(sysroot, name, [&name](AppConfig& config) {
        // remove_ignored gives the number of entries taken off, so zero means the name was not on
        // the list.
        if (config.remove_ignored(name) == 0) {
            return models::IgnoreOperationResponse{
                false, {}, fmt::format("Package '{}' is not ignored", name)};
        }
        return models::IgnoreOperationResponse{
            true, {}, fmt::format("Package '{}' is no longer ignored", name)};
    });
}

}  // namespace tessera::handlers::config

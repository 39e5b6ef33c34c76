#include "config/app_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "config/paths.hpp"
#include "config/timer_dropin.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"
#include "util/lock.hpp"
#include "util/text.hpp"

namespace tessera::config {

namespace {

// The configuration is a few kilobytes; a larger file is not one.
constexpr size_t CONFIG_LIMIT = 1u << 20;

}  // namespace

util::Result<util::Fd> open_config_dir(const util::Sysroot& sysroot) {
    std::string dir = util::under(sysroot, CONFIG_DIR.path());
    return util::open_own_dir(sysroot, CONFIG_DIR.directory, CONFIG_DIR.name,
                              fmt::format("Failed to create config directory \"{}\"", dir));
}

util::Result<AppConfig> AppConfig::load(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, CONFIG_FILE.path());
    auto open_failure = [&](util::Error cause) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to open config from {}", path), std::move(cause)));
    };
    auto fd = util::open_in_root(sysroot, CONFIG_FILE.path(), O_RDONLY);
    // A save renames a new file over the old one: once the lock is held, the
    // path must still name the file that was locked, or the newer one is read.
    for (int attempt = 0;; ++attempt) {
        if (!fd) {
            if (fd.error().code == ENOENT) return AppConfig{};
            return open_failure(std::move(fd.error()));
        }
        if (auto locked = util::lock_file(fd->get(), util::LockKind::Shared, util::LOCK_WAIT);
            !locked) {
            return std::unexpected(util::make_error(
                fmt::format("Failed to acquire read lock on {}", path), std::move(locked.error())));
        }
        auto again = util::open_in_root(sysroot, CONFIG_FILE.path(), O_RDONLY);
        struct stat locked_file {};
        struct stat named_file {};
        if (!again || attempt == 100 ||
            (::fstat(fd->get(), &locked_file) == 0 && ::fstat(again->get(), &named_file) == 0 &&
             locked_file.st_ino == named_file.st_ino && locked_file.st_dev == named_file.st_dev)) {
            break;
        }
        fd = std::move(again);
    }
    std::string read_failure = fmt::format("Failed to read config from {}", path);
    TRY_ASSIGN(std::string text, util::read_fd(fd->get(), read_failure, CONFIG_LIMIT));
    if (!util::is_valid_utf8(text)) {
        return std::unexpected(
            util::make_error(read_failure, "stream did not contain valid UTF-8"));
    }
    auto config = decode_config(text);
    if (!config) {
        return std::unexpected(util::make_error(fmt::format("Failed to parse config from {}", path),
                                                std::move(config.error())));
    }
    return config;
}

util::Status AppConfig::save(const util::Sysroot& sysroot) const {
    std::string path = util::under(sysroot, CONFIG_FILE.path());
    TRY_ASSIGN(util::Fd dir, open_config_dir(sysroot));
    // Readers lock the file itself, so the one there is locked while the new
    // text replaces it by rename: no reader sees a part of either. A first
    // save has no file to lock; none is created empty for the purpose.
    util::Fd current(::openat(dir.get(), CONFIG_FILE.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!current && errno != ENOENT && errno != ELOOP) {
        return std::unexpected(
            util::system_error(fmt::format("Failed to open config for writing: {}", path), errno));
    }
    if (current) {
        if (auto locked =
                util::lock_file(current.get(), util::LockKind::Exclusive, util::LOCK_WAIT);
            !locked) {
            return std::unexpected(
                util::make_error(fmt::format("Failed to acquire write lock on {}", path),
                                 std::move(locked.error())));
        }
    }
    if (auto replaced = util::replace_file_at(dir.get(), CONFIG_FILE.name, encode_config(*this));
        !replaced) {
        return std::unexpected(util::make_error(fmt::format("Failed to write config to {}", path),
                                                std::move(replaced.error())));
    }
    return {};
}

util::Status AppConfig::apply_schedule_to_systemd(const util::Sysroot& sysroot) const {
    return write_timer_dropin(sysroot, schedule);
}

bool AppConfig::add_ignored(const std::string& name) {
    if (std::find(ignored_packages.begin(), ignored_packages.end(), name) !=
        ignored_packages.end()) {
        return false;
    }
    ignored_packages.push_back(name);
    return true;
}

size_t AppConfig::remove_ignored(const std::string& name) {
    return static_cast<size_t>(std::erase(ignored_packages, name));
}

}  // namespace tessera::config

#include "config/app_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "config/timer_dropin.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/lock.hpp"
#include "util/text.hpp"

namespace tessera::config {

util::Status ensure_config_dir(const util::Sysroot& sysroot) {
    std::string dir = util::under(sysroot, CONFIG_DIR);
    return util::ensure_directory(dir,
                                  fmt::format("Failed to create config directory \"{}\"", dir));
}

util::Result<AppConfig> AppConfig::load(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, CONFIG_PATH);
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return AppConfig{};
        return std::unexpected(
            util::system_error(fmt::format("Failed to open config from {}", path), errno));
    }
    if (auto locked = util::lock_file(fd.get(), util::LockKind::Shared, util::LOCK_WAIT); !locked) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to acquire read lock on {}", path), std::move(locked.error())));
    }
    std::string read_failure = fmt::format("Failed to read config from {}", path);
    TRY_ASSIGN(std::string text, util::read_fd(fd.get(), read_failure));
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
    std::string path = util::under(sysroot, CONFIG_PATH);
    TRY(ensure_config_dir(sysroot));
    // The file opened here is the one readers lock; the new text replaces it
    // by rename while the exclusive lock is held, so no reader ever sees a
    // partly written file, and a failed write leaves the old one.
    util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return std::unexpected(
            util::system_error(fmt::format("Failed to open config for writing: {}", path), errno));
    if (auto locked = util::lock_file(fd.get(), util::LockKind::Exclusive, util::LOCK_WAIT);
        !locked) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to acquire write lock on {}", path), std::move(locked.error())));
    }
    if (auto replaced = util::replace_file(path, encode_config(*this), 0644); !replaced) {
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

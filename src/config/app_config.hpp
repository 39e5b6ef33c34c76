#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::config {

enum class ScheduleMode { Check, Upgrade };

inline constexpr ScheduleMode DEFAULT_SCHEDULE_MODE = ScheduleMode::Check;

// "check" or "upgrade": the file's names, also the display text.
std::string_view mode_name(ScheduleMode mode);
std::optional<ScheduleMode> mode_from_name(std::string_view name);

// When scheduled runs happen unless the user says otherwise.
inline std::string default_schedule() { return "daily"; }

struct ScheduleConfig {
    bool enabled = false;
    ScheduleMode mode = DEFAULT_SCHEDULE_MODE;
    std::string schedule = default_schedule();
    uint64_t max_packages = 0;  // 0: no limit

    bool operator==(const ScheduleConfig&) const = default;
};

// The backend's own configuration, loaded and saved whole.
struct AppConfig {
    std::vector<std::string> ignored_packages;
    ScheduleConfig schedule;

    // Reads CONFIG_PATH under the sysroot under a shared lock. A file that
    // does not exist loads as the defaults.
    static util::Result<AppConfig> load(const util::Sysroot& sysroot);
    // Replaces CONFIG_PATH under an exclusive lock, so that a reader sees the
    // old file or the new one, never a part of either. The caller holds the
    // update lock (lock_for_update), so no other save runs meanwhile.
    util::Status save(const util::Sysroot& sysroot) const;

    // Appends `name` unless it is already on the list; returns whether it did.
    bool add_ignored(const std::string& name);
    // Takes every entry equal to `name` off the list; returns how many.
    size_t remove_ignored(const std::string& name);

    // Writes the timer drop-in for the schedule settings.
    util::Status apply_schedule_to_systemd(const util::Sysroot& sysroot) const;

    bool operator==(const AppConfig&) const = default;
};

// CONFIG_DIR under the sysroot, made when it is missing; a link there is
// refused, so that nothing the backend writes can be redirected.
util::Result<util::Fd> open_config_dir(const util::Sysroot& sysroot);

// The configuration a JSON text stands for, by the file's rules: unknown keys
// skipped, duplicate keys and nulls refused, the positional array form, the
// defaults for what is absent. The error names the key or value at fault.
util::Result<AppConfig> decode_config(std::string_view text);

// The file's text: every key, two-space indent, a final newline.
std::string encode_config(const AppConfig& config);

}  // namespace tessera::config

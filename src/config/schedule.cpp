#include "config/schedule.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace tessera::config {

std::optional<std::string> schedule_text_problem(std::string_view text) {
    if (text.empty()) return "the schedule is empty";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return "the schedule holds a control character";
    }
    return std::nullopt;
}

std::string compose_dropin(const ScheduleConfig& schedule) {
    return fmt::format(
        "# Written by tessera_backend from {}; changes made here are overwritten.\n"
        "[Timer]\n"
        "OnCalendar=\n"
        "OnCalendar={}\n"
        "Persistent=true\n",
        CONFIG_PATH, schedule.schedule);
}

util::Status AppConfig::apply_schedule_to_systemd(const util::Sysroot& sysroot) const {
    std::string dir = util::under(sysroot, TIMER_DROPIN_DIR);
    std::string path = util::under(sysroot, TIMER_DROPIN_PATH);
    if (auto made = util::ensure_directory(
            dir, fmt::format("Failed to create timer drop-in directory {}", dir));
        !made)
        return std::unexpected(made.error());
    if (::chmod(dir.c_str(), 0755) != 0) {
        return std::unexpected(
            util::system_error(fmt::format("Failed to set permissions on {}", dir), errno));
    }
    // The configuration file can be edited by hand, so its text is checked
    // here too before it goes into a unit file.
    if (auto problem = schedule_text_problem(schedule.schedule)) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to compose timer drop-in for schedule '{}'",
                                         util::printable(schedule.schedule)),
                             *problem));
    }
    // Opened first so that a path that cannot be a file fails as an open;
    // the text then replaces it whole, never appended or half written.
    util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return std::unexpected(
            util::system_error(fmt::format("Failed to open timer drop-in: {}", path), errno));
    if (int err = util::replace_file(path, compose_dropin(schedule), 0644); err != 0) {
        return std::unexpected(
            util::system_error(fmt::format("Failed to write timer drop-in to {}", path), err));
    }
    return {};
}

}  // namespace tessera::config

/*
 * Turns the configured schedule into a systemd drop-in and puts it in place under a sysroot.
 * write_timer_dropin opens the directory, then checks the text, then replaces the file through the
 * directory's descriptor, so a refused directory or text leaves the old drop-in as it was. systemd
 * takes up the new text only after a daemon-reload, which is not done here.
 */
#include "config/timer_dropin.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "config/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::config {

util::Status check_schedule_text(std::string_view text) {
    // An empty text would compose two bare "OnCalendar=" lines, which leave the timer no calendar
    // time.
    if (text.empty()) return util::failure("the schedule is empty");
    if (util::has_control_character(text))
        return util::failure("the schedule holds a control character");
    return {};
}

util::Status check_dropin(const ScheduleConfig& schedule) {
    if (auto checked = check_schedule_text(schedule.schedule); !checked) {
        // The text may hold the very control character it is refused for, so the message shows it
        // through printable.
        return std::unexpected(
            util::make_error(fmt::format("Failed to compose timer drop-in for schedule '{}'",
                                         util::printable(schedule.schedule)),
                             std::move(checked.error())));
    }
    return {};
}

std::string compose_dropin(const ScheduleConfig& schedule) {
    // The bare "OnCalendar=" clears the times the unit already has; without it systemd would add
    // the schedule to them. The schedule goes in unescaped, so check_dropin has to come first.
    return fmt::format(
        "# Written by tessera_backend from {}; changes made here are overwritten.\n"
        "[Timer]\n"
        "OnCalendar=\n"
        "OnCalendar={}\n"
        "Persistent=true\n",
        CONFIG_FILE.path(), schedule.schedule);
}

util::Result<util::Fd> open_dropin_dir(const util::Sysroot& sysroot) {
    std::string dir = util::under(sysroot, TIMER_DROPIN_DIR);
    TRY_ASSIGN(util::Fd dir_fd,
               util::open_own_dir(sysroot, "/etc/systemd/system", "tessera-scheduled.timer.d",
                                  fmt::format("Failed to create timer drop-in directory {}", dir)));
    // On the directory opened, never through a link.
    if (::fchmod(dir_fd.get(), 0755) != 0) {
        return std::unexpected(
            util::system_error(fmt::format("Failed to set permissions on {}", dir), errno));
    }
    return dir_fd;
}

util::Status write_timer_dropin(const util::Sysroot& sysroot, const ScheduleConfig& schedule) {
    // For the error message alone: the write goes by name below dir_fd.
    std::string path = util::under(sysroot, TIMER_DROPIN_PATH);
    TRY_ASSIGN(util::Fd dir_fd, open_dropin_dir(sysroot));
    // The configuration file can be edited by hand, so its text is checked
    // here too before it goes into a unit file.
    TRY(check_dropin(schedule));
    if (auto replaced =
            util::replace_file_at(dir_fd.get(), "schedule.conf", compose_dropin(schedule));
        !replaced) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to write timer drop-in to {}", path), std::move(replaced.error())));
    }
    return {};
}

}  // namespace tessera::config

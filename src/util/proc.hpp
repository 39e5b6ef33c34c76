#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the running system's /proc says about a process.
namespace tessera::util {

// The file of one line of /proc/PID/maps when it is one under /usr that was
// deleted or replaced since it was mapped (the kernel's " (deleted)" mark),
// without the mark; nullopt otherwise.
std::optional<std::string_view> deleted_usr_file(std::string_view maps_line);

// The system manager's unit that holds a process, from its /proc/PID/cgroup:
// the outermost ".service", ".scope", ".socket", ".mount" or ".swap"
// component of the unified hierarchy's path ("0::"), or else of the
// "name=systemd" hierarchy's (systemd's hybrid layout). A user's services
// are under "user@UID.service". nullopt when it is in none.
std::optional<std::string> systemd_unit(std::string_view cgroup_file);

}  // namespace tessera::util

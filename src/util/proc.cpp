/*
 * Extracts facts about a process from the text of its /proc files, which the caller has already
 * read. One function works on a single mapping line and returns a view into it; the other walks a
 * whole cgroup file and returns a copy of the unit's name.
 */
#include "util/proc.hpp"

#include <array>

namespace tessera::util {

namespace {

constexpr std::string_view DELETED = " (deleted)";
constexpr std::array<std::string_view, 5> UNIT_SUFFIXES = {".service", ".scope", ".socket",
                                                           ".mount", ".swap"};

bool is_unit(std::string_view name) {
    for (auto suffix : UNIT_SUFFIXES) {
        // The name must be longer than the suffix, so a bare ".service" is no unit.
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    }
    return false;
}

std::optional<std::string> unit_in_path(std::string_view path) {
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // Going from the left makes the outermost unit win: "/a.service/b.scope" gives
        // "a.service".
        if (is_unit(part)) return std::string(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> deleted_usr_file(std::string_view line) {
    // address, permissions, offset, device, inode, then the path, which may
    // hold blanks itself
    size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        at = line.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
    }
    // After five fields, at stands on the blank behind the inode. A mapping with no path has
    // nothing but blanks left, and ends here.
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view path = line.substr(at);
    if (!path.starts_with("/usr/") || !path.ends_with(DELETED)) return std::nullopt;
    return path.substr(0, path.size() - DELETED.size());
}

std::optional<std::string> systemd_unit(std::string_view cgroup_file) {
    std::optional<std::string> named;
    while (!cgroup_file.empty()) {
        size_t newline = cgroup_file.find('\n');
        std::string_view line = cgroup_file.substr(0, newline);
        // The line is cut off before it is examined, so that the continue below still moves on to
        // the next one.
        cgroup_file.remove_prefix(newline == std::string_view::npos ? cgroup_file.size()
                                                                    : newline + 1);
        // ID:CONTROLLERS:PATH
        size_t first = line.find(':');
        // A missing first colon is passed on as npos, because npos + 1 would wrap to 0 and search
        // from the start.
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        // The unified hierarchy's line, such as "0::/system.slice/a.service", settles the answer
        // at once. A "name=systemd" match is only remembered, since the unified line may still
        // follow it.
        if (line.substr(0, first) == "0" && controllers.empty()) {
            if (auto unit = unit_in_path(path)) return unit;
        } else if (controllers == "name=systemd") {
            named = unit_in_path(path);
        }
    }
    return named;
}

}  // namespace tessera::util

/*
 * Translates paths between the sysroot's view and this machine's by joining or cutting string
 * prefixes; the file system is not consulted.
 */
#include "util/sysroot.hpp"

#include "util/text.hpp"

namespace tessera::util {

std::string under(const Sysroot& sysroot, std::string_view path) {
    std::string_view dir = sysroot.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // An empty prefix keeps a root sysroot from turning /etc into //etc.
    if (dir == "/") dir = {};
    return concat({dir, path.empty() || path.front() != '/' ? "/" : "", path});
}

std::string seen_inside(const Sysroot& sysroot, std::string_view machine_path) {
    std::string_view dir = sysroot.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || dir == "/") return std::string(machine_path);
    if (machine_path == dir) return "/";
    // The slash test keeps /mnt/rootfs from counting as inside /mnt/root.
    if (machine_path.starts_with(dir) && machine_path.substr(dir.size()).starts_with('/'))
        return std::string(machine_path.substr(dir.size()));
    return std::string(machine_path);
}

}  // namespace tessera::util

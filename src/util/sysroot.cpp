#include "util/sysroot.hpp"

namespace tessera::util {

std::string under(const Sysroot& sysroot, std::string_view path) {
    std::string_view dir = sysroot.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || dir == "/") {
        if (!path.empty() && path.front() == '/') return std::string(path);
        return "/" + std::string(path);
    }
    std::string result(dir);
    if (path.empty() || path.front() != '/') result += '/';
    result += path;
    return result;
}

}  // namespace tessera::util

#include "util/sysroot.hpp"

namespace tessera::util {

std::string under(const Sysroot& sysroot, std::string_view path) {
    std::string_view dir = sysroot.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir == "/") dir = {};
    // Appended into one reserved string: g++ 12 at -O3 reports a false
    // -Wrestrict for "/" + std::string(path).
    std::string result;
    result.reserve(dir.size() + 1 + path.size());
    result += dir;
    if (path.empty() || path.front() != '/') result += '/';
    result += path;
    return result;
}

}  // namespace tessera::util

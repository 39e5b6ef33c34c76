#include "util/sysroot.hpp"

#include "util/text.hpp"

namespace tessera::util {

std::string under(const Sysroot& sysroot, std::string_view path) {
    std::string_view dir = sysroot.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir == "/") dir = {};
    return concat({dir, path.empty() || path.front() != '/' ? "/" : "", path});
}

}  // namespace tessera::util

/*
 * Asks uname(2) for the hardware name; the zeroed struct gives "" on failure.
 */
#include "util/host.hpp"

#include <sys/utsname.h>

namespace tessera::util {

std::string machine_architecture() {
    struct utsname un {};
    ::uname(&un);
    return un.machine;
}

}  // namespace tessera::util

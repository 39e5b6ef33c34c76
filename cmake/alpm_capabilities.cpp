// Prints what the libalpm built against can do (alpm_capabilities), which
// the backend's pacman.conf reader needs without loading libalpm.
#include <alpm.h>

#include <cstdio>

int main() {
    std::printf("%d", alpm_capabilities());
    return 0;
}

#include <malloc.h>

#include "lib/run.hpp"

int main(int argc, char** argv) {
    // A command that builds its indexes grows the heaps of several threads by
    // tens of megabytes; glibc grows each a little at a time, a system call
    // per step. Grown 64 MiB ahead instead: address space only, which costs
    // no memory until it is written.
    mallopt(M_TOP_PAD, 64 << 20);
    return tessera::lib::run(argc, argv);
}

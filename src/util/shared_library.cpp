#include "util/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tessera::util {

namespace {

[[noreturn]] void cannot_load(const char* what) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "tessera_backend: cannot load %s: %s\n", what,
                 why != nullptr ? why : "unknown error");
    std::_Exit(127);
}

}  // namespace

void* library_symbol(const char* soname, const char* symbol) {
    // Loaded once and never closed, like a linked library: a second dlopen
    // of a loaded library only counts a reference.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) cannot_load(soname);
    void* address = ::dlsym(library, symbol);
    if (address == nullptr) cannot_load(symbol);
    return address;
}

}  // namespace tessera::util

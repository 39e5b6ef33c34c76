#pragma once

// The libraries a warm query never calls (libalpm, libarchive, libcurl,
// libcrypto, ICU) are loaded the first time one of their functions is called,
// not at start-up: linked, they and their ~50 dependencies cost every run
// more time than most queries take. Each of their functions the backend
// calls is defined once, in the file of its library, by TESSERA_FORWARD:
// a function of the library's own name and type (the compiler checks it
// against the library's header) that looks the real one up on its first
// call and calls it.

namespace tessera::util {

// The address of `symbol` in the library `soname`, which is loaded the first
// time. A library or symbol that cannot be had is a broken installation, as
// when the dynamic loader fails at start-up: the program says so on stderr
// and exits with the loader's status, 127.
void* library_symbol(const char* soname, const char* symbol);

}  // namespace tessera::util

// Defines `name`, of return type `ret`, parameter list `params` and
// argument list `args`, as a call of the same function of library `soname`.
// The looked-up address is kept in the function's own static, as the
// program's linkage table would keep it. The symbol looked up is `name`
// after the headers' own renaming (ICU's version suffix). (`ret`, `params`
// and `args` are a type and two parenthesized lists, which more parentheses
// would break.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TESSERA_SYMBOL_NAME(name) #name
#define TESSERA_FORWARD(soname, ret, name, params, args)                         \
    extern "C" ret(name) params {                                                \
        static const auto real = reinterpret_cast<decltype(&(name))>(            \
            ::tessera::util::library_symbol(soname, TESSERA_SYMBOL_NAME(name))); \
        return real args;                                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

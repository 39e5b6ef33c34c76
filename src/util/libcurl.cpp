// libcurl's functions that the backend calls, each loaded on its first call
// (util/shared_library.hpp says why); the compiler checks each against
// <curl/curl.h>. The names are in parentheses, where curl's type-checking
// macros of the same names would otherwise expand.
#include <curl/curl.h>

#include <cstdarg>

#include "util/shared_library.hpp"

// clang-format off
TESSERA_FORWARD(TESSERA_CURL_SONAME, CURL*, curl_easy_init, (), ())
TESSERA_FORWARD(TESSERA_CURL_SONAME, void, curl_easy_cleanup, (CURL* curl), (curl))
TESSERA_FORWARD(TESSERA_CURL_SONAME, CURLcode, curl_easy_perform, (CURL* curl), (curl))
TESSERA_FORWARD(TESSERA_CURL_SONAME, const char*, curl_easy_strerror, (CURLcode code), (code))
// clang-format on

// The two variadic functions take one value after the option, whose type
// the option's number gives (curl.h's CURLOPTTYPE_* and CURLINFO_* ranges).
// Their last named parameter is an enum, as in curl's own definitions, which
// clang warns of; its type is int-sized on every ABI curl supports.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    static const auto real = reinterpret_cast<decltype(&(curl_easy_setopt))>(
        tessera::util::library_symbol(TESSERA_CURL_SONAME, "curl_easy_setopt"));
    va_list values;
    va_start(values, option);
    CURLcode result = CURLE_OK;
    // curl_off_t is long on some ABIs only: the branches are not the same.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(curl, option, va_arg(values, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        result = real(curl, option, va_arg(values, void (*)()));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = real(curl, option, va_arg(values, curl_off_t));
    } else {  // an object or a blob: a pointer
        result = real(curl, option, va_arg(values, void*));
    }
    va_end(values);
    return result;
}

extern "C" CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    static const auto real = reinterpret_cast<decltype(&(curl_easy_getinfo))>(
        tessera::util::library_symbol(TESSERA_CURL_SONAME, "curl_easy_getinfo"));
    va_list values;
    va_start(values, info);
    CURLcode result = real(curl, info, va_arg(values, void*));  // every answer goes to a pointer
    va_end(values);
    return result;
}

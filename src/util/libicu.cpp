// ICU's functions that the backend calls, each loaded on its first call
// (util/shared_library.hpp says why): only a text that is not ASCII needs
// them. The compiler checks each against ICU's headers, which rename every
// function to carry ICU's version ("u_strToLower_72"), the name the library
// exports.
#include <unicode/ustring.h>

#include "util/shared_library.hpp"

// clang-format off
TESSERA_FORWARD(TESSERA_ICU_SONAME, UChar*, u_strFromUTF8WithSub, (UChar* dest, int32_t capacity, int32_t* length, const char* src, int32_t src_length, UChar32 substitute, int32_t* substitutions, UErrorCode* status), (dest, capacity, length, src, src_length, substitute, substitutions, status))
TESSERA_FORWARD(TESSERA_ICU_SONAME, int32_t, u_strToLower, (UChar* dest, int32_t capacity, const UChar* src, int32_t src_length, const char* locale, UErrorCode* status), (dest, capacity, src, src_length, locale, status))
TESSERA_FORWARD(TESSERA_ICU_SONAME, char*, u_strToUTF8, (char* dest, int32_t capacity, int32_t* length, const UChar* src, int32_t src_length, UErrorCode* status), (dest, capacity, length, src, src_length, status))
// clang-format on

// libcrypto's digest functions that the backend calls, each loaded on its
// first call (util/shared_library.hpp says why); the compiler checks each
// against <openssl/evp.h>.
#include <openssl/evp.h>

#include "util/shared_library.hpp"

// clang-format off
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt))
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, void, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, const EVP_MD*, EVP_md5, (), ())
TESSERA_FORWARD(TESSERA_CRYPTO_SONAME, const EVP_MD*, EVP_sha256, (), ())
// clang-format on

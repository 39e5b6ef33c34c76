/*
 * Names an install reason; any value but ALPM_PKG_REASON_DEPEND reads as "explicit".
 */
#include "alpm/reason.hpp"

namespace tessera::alpm {

const char* reason_to_string(alpm_pkgreason_t reason) {
    return reason == ALPM_PKG_REASON_DEPEND ? "dependency" : "explicit";
}

}  // namespace tessera::alpm

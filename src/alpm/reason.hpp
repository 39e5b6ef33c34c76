#pragma once

#include <alpm.h>

namespace tessera::alpm {

// "explicit" or "dependency"; a static text.
const char* reason_to_string(alpm_pkgreason_t reason);

}  // namespace tessera::alpm

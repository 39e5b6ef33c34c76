#include "alpm/version.hpp"

#include <alpm.h>

namespace tessera::alpm {

int compare_versions(const char* a, const char* b) { return alpm_pkg_vercmp(a, b); }

}  // namespace tessera::alpm

#pragma once

namespace tessera::alpm {

// libalpm's version order (alpm_pkg_vercmp): negative when `a` is older than
// `b`, 0 when they are the same version, positive when `a` is newer.
int compare_versions(const char* a, const char* b);

}  // namespace tessera::alpm

#pragma once

#include <string_view>

namespace tessera::alpm {

// libalpm's version order (alpm_pkg_vercmp), computed here so that a query
// answered from the indexes need not load libalpm: negative when `a` is
// older than `b`, 0 when they are the same version, positive when `a` is
// newer. Both are [epoch:]version[-release]; a missing epoch is 0, and the
// releases count only when both have one. The differential fuzz target
// `version_compare_fuzz` holds it to libalpm's own.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace tessera::alpm

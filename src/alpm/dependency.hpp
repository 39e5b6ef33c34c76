#pragma once

#include <alpm.h>

#include <string_view>

namespace tessera::alpm {

// A dependency's text ("name>=1.2: why") as alpm_dep_from_string parses it,
// without loading libalpm: views into the text.
struct Dependency {
    std::string_view name;
    alpm_depmod_t mod = ALPM_DEP_MOD_ANY;
    std::string_view version;  // empty with ALPM_DEP_MOD_ANY
};

// The description starts at ": "; the comparison is the first '<', else the
// first '>', else the first '=' before it ("<=" and ">=" read as one).
Dependency parse_dependency(std::string_view text);

// libalpm's test of a version against a dependency's constraint.
bool version_satisfies(std::string_view version, const Dependency& dep);

}  // namespace tessera::alpm

/*
 * Splits a dependency's text into name, operator and version, then tests a candidate version
 * against them; the parsed views need the caller's text to stay alive.
 */
#include "alpm/dependency.hpp"

#include "alpm/version.hpp"

namespace tessera::alpm {

Dependency parse_dependency(std::string_view text) {
    text = text.substr(0, text.find('\0'));  // libalpm reads a C string
    // The space in ": " keeps an epoch's colon out of it.
    text = text.substr(0, text.find(": "));
    Dependency dep;
    // A '<' wins wherever it stands: "a>1<2" splits there, leaving "a>1" as the name.
    size_t at = text.find('<');
    if (at != std::string_view::npos) {
        dep.mod = ALPM_DEP_MOD_LT;
    } else if (at = text.find('>'); at != std::string_view::npos) {
        dep.mod = ALPM_DEP_MOD_GT;
    } else if (at = text.find('='); at != std::string_view::npos) {
        dep.mod = ALPM_DEP_MOD_EQ;
    } else {
        dep.name = text;
        return dep;
    }
    dep.name = text.substr(0, at);
    size_t version = at + 1;
    // In "foo>=1.2" at is 3, so the '=' at 4 turns GT into GE and the version starts at 5. Text
    // ending in the operator gives an empty version.
    if (dep.mod != ALPM_DEP_MOD_EQ && version < text.size() && text[version] == '=') {
        dep.mod = dep.mod == ALPM_DEP_MOD_LT ? ALPM_DEP_MOD_LE : ALPM_DEP_MOD_GE;
        ++version;
    }
    dep.version = text.substr(version);
    return dep;
}

bool version_satisfies(std::string_view version, const Dependency& dep) {
    // Answered before comparing, since dep.version is empty here.
    if (dep.mod == ALPM_DEP_MOD_ANY) return true;
    int order = compare_versions(version, dep.version);
    switch (dep.mod) {
        case ALPM_DEP_MOD_EQ:
            return order == 0;
        case ALPM_DEP_MOD_GE:
            return order >= 0;
        case ALPM_DEP_MOD_LE:
            return order <= 0;
        case ALPM_DEP_MOD_GT:
            return order > 0;
        case ALPM_DEP_MOD_LT:
            return order < 0;
        default:
            return true;
    }
}

}  // namespace tessera::alpm

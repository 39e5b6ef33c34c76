#include "db/requirements.hpp"

namespace tessera::db {

namespace {

// libalpm's test of a version against a dependency's constraint.
bool version_satisfies(const char* version, const alpm_depend_t* dep) {
    if (dep->mod == ALPM_DEP_MOD_ANY) return true;
    int cmp = alpm_pkg_vercmp(version, dep->version);
    switch (dep->mod) {
        case ALPM_DEP_MOD_EQ:
            return cmp == 0;
        case ALPM_DEP_MOD_GE:
            return cmp >= 0;
        case ALPM_DEP_MOD_LE:
            return cmp <= 0;
        case ALPM_DEP_MOD_GT:
            return cmp > 0;
        case ALPM_DEP_MOD_LT:
            return cmp < 0;
        default:
            return true;
    }
}

}  // namespace

RequirementIndex::RequirementIndex(const alpm::Handle& handle) {
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        for (const alpm_list_t* list : {alpm_pkg_get_depends(pkg), alpm_pkg_get_optdepends(pkg)}) {
            for (alpm_depend_t* dep : alpm::BorrowedList<alpm_depend_t>(list)) {
                wanted_by_name_[dep->name].push_back(dep);
            }
        }
    }
}

bool RequirementIndex::is_required(alpm_pkg_t* pkg) const {
    if (auto wanted = wanted_by_name_.find(alpm_pkg_get_name(pkg));
        wanted != wanted_by_name_.end()) {
        for (const alpm_depend_t* dep : wanted->second) {
            if (version_satisfies(alpm_pkg_get_version(pkg), dep)) return true;
        }
    }
    // A provision meets a dependency without a version; one with a version
    // only when the provision names its version exactly ("foo=1.2").
    for (alpm_depend_t* provision : alpm::BorrowedList<alpm_depend_t>(alpm_pkg_get_provides(pkg))) {
        auto wanted = wanted_by_name_.find(provision->name);
        if (wanted == wanted_by_name_.end()) continue;
        for (const alpm_depend_t* dep : wanted->second) {
            if (dep->mod == ALPM_DEP_MOD_ANY) return true;
            if (provision->mod == ALPM_DEP_MOD_EQ && version_satisfies(provision->version, dep))
                return true;
        }
    }
    return false;
}

}  // namespace tessera::db

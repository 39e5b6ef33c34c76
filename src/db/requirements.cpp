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

RequirementIndex::RequirementIndex(const LocalPackages& packages) {
    for (size_t i = 0; i < packages.size(); ++i) {
        PackageView pkg = packages.at(i);
        for (ListField list : {ListField::Depends, ListField::OptDepends}) {
            // The texts are libalpm's own (alpm_dep_compute_string): parsed
            // back, they are the dependencies it had.
            for (std::string_view text : pkg.list(list)) {
                Depend dep(alpm_dep_from_string(text.data()));
                if (!dep) continue;
                wanted_by_name_[dep->name].push_back(dep.get());
                depends_.push_back(std::move(dep));
            }
        }
    }
}

bool RequirementIndex::is_required(const PackageView& pkg) const {
    std::string_view version = pkg.version();
    if (auto wanted = wanted_by_name_.find(pkg.name()); wanted != wanted_by_name_.end()) {
        for (const alpm_depend_t* dep : wanted->second) {
            if (version_satisfies(version.data(), dep)) return true;
        }
    }
    // A provision meets a dependency without a version; one with a version
    // only when the provision names its version exactly ("foo=1.2").
    for (std::string_view text : pkg.list(ListField::Provides)) {
        Depend provision(alpm_dep_from_string(text.data()));
        if (!provision) continue;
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

#include "db/requirements.hpp"

#include <algorithm>

namespace tessera::db {

namespace {

// The texts are libalpm's own (alpm_dep_compute_string): parsed back, they
// are the dependencies it had.
Depend parse(std::string_view text) { return Depend(alpm_dep_from_string(text.data())); }

// The name alpm_dep_from_string takes from a dependency's text: before its
// description (": ") and before its comparison, which it looks for as '<',
// else '>', else '='.
std::string_view dependency_name(std::string_view text) {
    text = text.substr(0, text.find(": "));
    for (char comparison : {'<', '>', '='}) {
        if (size_t at = text.find(comparison); at != std::string_view::npos)
            return text.substr(0, at);
    }
    return text;
}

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

// Whether `provision` meets `dep` (of the same name): without a version any
// provision does; with one only a provision that names its version exactly
// ("foo=1.2").
bool provision_satisfies(const alpm_depend_t* provision, const alpm_depend_t* dep) {
    if (dep->mod == ALPM_DEP_MOD_ANY) return true;
    return provision->mod == ALPM_DEP_MOD_EQ && version_satisfies(provision->version, dep);
}

}  // namespace

RequirementIndex::RequirementIndex(const LocalPackages& packages) {
    for (size_t i = 0; i < packages.size(); ++i) {
        PackageView pkg = packages.at(i);
        for (ListField list : {ListField::Depends, ListField::OptDepends}) {
            for (std::string_view text : pkg.list(list)) {
                Depend dep = parse(text);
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
    for (std::string_view text : pkg.list(ListField::Provides)) {
        Depend provision = parse(text);
        if (!provision) continue;
        auto wanted = wanted_by_name_.find(provision->name);
        if (wanted == wanted_by_name_.end()) continue;
        for (const alpm_depend_t* dep : wanted->second) {
            if (provision_satisfies(provision.get(), dep)) return true;
        }
    }
    return false;
}

std::vector<std::string> requiring_packages(const LocalPackages& packages, const PackageView& pkg,
                                            ListField list) {
    std::vector<Depend> provisions;
    for (std::string_view text : pkg.list(ListField::Provides)) {
        if (Depend provision = parse(text)) provisions.push_back(std::move(provision));
    }
    // _alpm_depcmp: the package itself by name and version, else any of its
    // provisions.
    auto satisfied = [&](std::string_view text) {
        std::string_view name = dependency_name(text);
        bool by_name = name == pkg.name();
        bool by_provision = std::any_of(provisions.begin(), provisions.end(),
                                        [&](const Depend& p) { return name == p->name; });
        if (!by_name && !by_provision) return false;
        Depend dep = parse(text);
        if (!dep) return false;
        if (dep->name == pkg.name() && version_satisfies(pkg.version().data(), dep.get()))
            return true;
        return std::any_of(provisions.begin(), provisions.end(), [&](const Depend& p) {
            return std::string_view(p->name) == dep->name &&
                   provision_satisfies(p.get(), dep.get());
        });
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < packages.size(); ++i) {
        PackageView other = packages.at(i);
        auto texts = other.list(list);
        if (std::any_of(texts.begin(), texts.end(), satisfied)) names.emplace_back(other.name());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace tessera::db

/*
 * Decides whether an installed package meets a dependency, and from that who needs whom. The index
 * groups the dependency entries by name once, so that asking about many packages takes only a
 * lookup for the name and one for each provision; `requiring_packages` builds no such map and
 * scans the packages for a single answer. Both try the package's own name and version first, then
 * its provisions.
 */
#include "db/requirements.hpp"

#include <algorithm>

namespace tessera::db {

namespace {

using alpm::Dependency;
using alpm::parse_dependency;
using alpm::version_satisfies;

// Whether `provision` meets `dep` (of the same name): without a version any
// provision does; with one only a provision that names its version exactly
// ("foo=1.2").
bool provision_satisfies(const Dependency& provision, const Dependency& dep) {
    if (dep.mod == ALPM_DEP_MOD_ANY) return true;
    // "foo=1.2" meets "foo>=1", while a bare "foo" meets no dependency that names a version.
    return provision.mod == ALPM_DEP_MOD_EQ && version_satisfies(provision.version, dep);
}

}  // namespace

RequirementIndex::RequirementIndex(const LocalPackages& packages) {
    for (size_t i = 0; i < packages.size(); ++i) {
        PackageView pkg = packages.at(i);
        for (ListField list : {ListField::Depends, ListField::OptDepends}) {
            for (std::string_view text : pkg.list(list)) {
                Dependency dep = parse_dependency(text);
                // Both lists go into one map without a mark, so an optional dependency alone makes
                // a package required. The keys are views: the packages' texts must outlive the
                // index.
                wanted_by_name_[dep.name].push_back(dep);
            }
        }
    }
}

bool RequirementIndex::is_required(const PackageView& pkg) const {
    std::string_view version = pkg.version();
    if (auto wanted = wanted_by_name_.find(pkg.name()); wanted != wanted_by_name_.end()) {
        for (const Dependency& dep : wanted->second) {
            if (version_satisfies(version, dep)) return true;
        }
    }
    // Reached when no dependency on the package's own name accepts its version. A dependency on
    // "sh" still finds a package that provides "sh".
    for (std::string_view text : pkg.list(ListField::Provides)) {
        Dependency provision = parse_dependency(text);
        auto wanted = wanted_by_name_.find(provision.name);
        if (wanted == wanted_by_name_.end()) continue;
        for (const Dependency& dep : wanted->second) {
            if (provision_satisfies(provision, dep)) return true;
        }
    }
    return false;
}

std::vector<std::string> requiring_packages(const LocalPackages& packages, const PackageView& pkg,
                                            ListField list) {
    // Parsed once here, as the test below runs for many entries of many packages.
    std::vector<Dependency> provisions;
    for (std::string_view text : pkg.list(ListField::Provides))
        provisions.push_back(parse_dependency(text));
    // _alpm_depcmp: the package itself by name and version, else any of its
    // provisions.
    auto satisfied = [&](std::string_view text) {
        Dependency dep = parse_dependency(text);
        if (dep.name == pkg.name() && version_satisfies(pkg.version(), dep)) return true;
        return std::any_of(provisions.begin(), provisions.end(), [&](const Dependency& p) {
            return p.name == dep.name && provision_satisfies(p, dep);
        });
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < packages.size(); ++i) {
        PackageView other = packages.at(i);
        auto texts = other.list(list);
        if (std::any_of(texts.begin(), texts.end(), satisfied)) names.emplace_back(other.name());
    }
    // `unique` drops only equal neighbours, so the sort must come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace tessera::db

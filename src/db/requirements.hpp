#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alpm/dependency.hpp"
#include "db/local_index.hpp"

namespace tessera::db {

// Who requires what among the installed packages, built once per command:
// every dependency and optional dependency of every installed package, by
// the name it asks for. Answers as alpm_pkg_compute_requiredby and
// alpm_pkg_compute_optionalfor would, without their rescan of the whole
// local database for each package. Borrows the packages' texts.
class RequirementIndex {
public:
    explicit RequirementIndex(const LocalPackages& packages);

    // Whether any installed package depends on `pkg`, or lists it as an
    // optional dependency: by its name, or by what it provides, with version
    // constraints as libalpm checks them.
    bool is_required(const PackageView& pkg) const;

private:
    std::unordered_map<std::string_view, std::vector<alpm::Dependency>> wanted_by_name_;
};

// The installed packages whose `list` (ListField::Depends or OptDepends)
// `pkg` satisfies, as alpm_pkg_compute_requiredby (or _optionalfor) gives
// them for an installed package: by its name or by what it provides, with
// versions as libalpm compares them; each name once, sorted as strcmp sorts.
// Only the dependencies that name `pkg` or one of its provisions are parsed.
std::vector<std::string> requiring_packages(const LocalPackages& packages, const PackageView& pkg,
                                            ListField list);

}  // namespace tessera::db

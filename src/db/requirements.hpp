#pragma once

#include <alpm.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    struct DependFree {
        void operator()(alpm_depend_t* dep) const { alpm_dep_free(dep); }
    };
    using Depend = std::unique_ptr<alpm_depend_t, DependFree>;

    std::vector<Depend> depends_;  // what the map points into
    std::unordered_map<std::string_view, std::vector<const alpm_depend_t*>> wanted_by_name_;
};

}  // namespace tessera::db

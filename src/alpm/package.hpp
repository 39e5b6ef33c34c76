#pragma once

#include <alpm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace tessera::alpm {

// Owned copies of the package fields that may be missing in libalpm.

inline std::optional<std::string> optional_text(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// libalpm reports 0 for a package without an install date.
inline std::optional<int64_t> install_date(alpm_pkg_t* pkg) {
    alpm_time_t date = alpm_pkg_get_installdate(pkg);
    return date != 0 ? std::optional<int64_t>(date) : std::nullopt;
}

inline int64_t installed_size(alpm_pkg_t* pkg) { return alpm_pkg_get_isize(pkg); }

// A string libalpm made for the caller (malloc'd), copied and freed; nothing
// for null.
inline std::optional<std::string> take_text(char* text) {
    std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
    return optional_text(text);
}

// A dependency as libalpm writes it: "glibc>=2.38", "python: for the scripts".
inline std::optional<std::string> dependency_text(const alpm_depend_t* dep) {
    return take_text(alpm_dep_compute_string(dep));
}

}  // namespace tessera::alpm

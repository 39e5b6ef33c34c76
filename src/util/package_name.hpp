#pragma once

#include <string_view>

#include "util/error.hpp"

namespace tessera::util {

// Whether `name` could be a package name: letters, digits and "@._+-" only,
// not empty, not starting with "-" or ".".
bool is_valid_package_name(std::string_view name);

// Fails for a name that is not valid: "Invalid package name 'NAME'", with
// the rule as the cause.
Status check_package_name(std::string_view name);

// Fails for a text that cannot be a package's full version
// ([EPOCH:]PKGVER-PKGREL: letters, digits and ".:_+~-", not starting with
// "-"): "Invalid package version 'VERSION'".
Status check_package_version(std::string_view version);

}  // namespace tessera::util

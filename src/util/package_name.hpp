#pragma once

#include <string_view>

namespace tessera::util {

// Whether `name` could be a package name: letters, digits and "@._+-" only,
// not empty, not starting with "-" or ".".
bool is_valid_package_name(std::string_view name);

}  // namespace tessera::util

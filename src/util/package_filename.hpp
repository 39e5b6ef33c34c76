#pragma once

#include <optional>
#include <string_view>

namespace tessera::util {

// The name, version ("pkgver-pkgrel", an epoch kept inside pkgver) and
// architecture of a package archive's file name; views into the name given.
struct PackageFileName {
    std::string_view name;
    std::string_view version;
    std::string_view arch;
};

// The file name without its archive suffix (".pkg.tar.zst", then
// ".pkg.tar.xz", then ".pkg.tar.gz", each byte-exact at the very end), or
// nothing when none matches.
std::optional<std::string_view> strip_package_suffix(std::string_view filename);

// Splits a package archive's file name: the last three '-'-separated fields
// of the stem are pkgver, pkgrel and arch, the rest (not empty, it may hold
// '-') is the name. A leading directory is ignored. Nothing for a name
// without a known suffix or with fewer than four fields.
std::optional<PackageFileName> parse_package_filename(std::string_view filename);

}  // namespace tessera::util

/*
 * Takes an archive's file name apart from the right, since the package name may itself hold '-'.
 * The directory goes first, then the suffix, and three backward searches find the separators. The
 * results are views, so the caller's text must outlive them.
 */
#include "util/package_filename.hpp"

namespace tessera::util {

std::optional<std::string_view> strip_package_suffix(std::string_view filename) {
    for (std::string_view suffix : {".pkg.tar.zst", ".pkg.tar.xz", ".pkg.tar.gz"}) {
        if (filename.ends_with(suffix)) return filename.substr(0, filename.size() - suffix.size());
    }
    return std::nullopt;
}

std::optional<PackageFileName> parse_package_filename(std::string_view filename) {
    if (auto slash = filename.rfind('/'); slash != std::string_view::npos)
        filename.remove_prefix(slash + 1);
    auto stem = strip_package_suffix(filename);
    if (!stem) return std::nullopt;
    size_t arch = stem->rfind('-');
    // Refusing 0 also keeps arch - 1 from wrapping round to npos, which would search the whole
    // stem again.
    if (arch == std::string_view::npos || arch == 0) return std::nullopt;
    size_t rel = stem->rfind('-', arch - 1);
    if (rel == std::string_view::npos || rel == 0) return std::nullopt;
    size_t ver = stem->rfind('-', rel - 1);
    if (ver == std::string_view::npos || ver == 0) return std::nullopt;
    // For the stem "foo-bar-1.2-3-x86_64", ver is 7, rel 11 and arch 13, so this takes 5
    // characters: "1.2-3".
    std::string_view version = stem->substr(ver + 1, arch - ver - 1);
    std::string_view pkgver = stem->substr(ver + 1, rel - ver - 1);
    std::string_view pkgrel = stem->substr(rel + 1, arch - rel - 1);
    std::string_view architecture = stem->substr(arch + 1);
    if (pkgver.empty() || pkgrel.empty() || architecture.empty()) return std::nullopt;
    return PackageFileName{stem->substr(0, ver), version, architecture};
}

}  // namespace tessera::util

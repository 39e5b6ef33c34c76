// libFuzzer target holding the backend's version order and dependency
// parser to libalpm's own: the input is two texts on two lines; both are
// compared each way by compare_versions and alpm_pkg_vercmp, and the first
// is parsed as a dependency by parse_dependency and alpm_dep_from_string.
// Any difference aborts.
#include <alpm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alpm/dependency.hpp"
#include "alpm/version.hpp"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

void same_order(const std::string& a, const std::string& b) {
    if (sign(tessera::alpm::compare_versions(a, b)) != sign(alpm_pkg_vercmp(a.c_str(), b.c_str())))
        std::abort();
}

void same_dependency(const std::string& text) {
    alpm_depend_t* theirs = alpm_dep_from_string(text.c_str());
    if (theirs == nullptr) return;
    auto ours = tessera::alpm::parse_dependency(text);
    bool same = ours.name == theirs->name && ours.mod == theirs->mod &&
                ours.version == (theirs->version != nullptr ? theirs->version : "");
    alpm_dep_free(theirs);
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // libalpm reads C strings: each text ends at its first NUL.
    size_t newline = input.find('\n');
    std::string a(input.substr(0, newline));
    std::string b(newline == std::string_view::npos ? "" : input.substr(newline + 1));
    a = a.c_str();
    b = b.c_str();
    same_order(a, b);
    same_order(b, a);
    same_order(a, a);
    same_dependency(a);
    return 0;
}

#pragma once

#include <chrono>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::mirrors {

// The address test-mirror requests for `url`: a mirror-list address with
// $repo and $arch filled in ("core" and the architecture), or a base address
// with "core/os/ARCH/" appended; then "core.db".
std::string mirror_probe_url(const std::string& url, const std::string& arch);

// Requests one mirror's core.db and prints one MirrorTestResponse line. A
// transport error or a status outside 2xx is a failed test, not a failed
// command; an address that is not http or https fails the command.
struct TestMirrorParams {
    std::string url;
    std::chrono::seconds timeout{10};
};

util::Status test_single_mirror(const Context& context, const TestMirrorParams& params);

}  // namespace tessera::handlers::mirrors

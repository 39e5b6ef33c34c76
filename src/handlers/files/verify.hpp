#pragma once

#include <string>
#include <vector>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::files {

struct VerifyParams {
    std::vector<std::string> names;  // empty: every installed package
    bool full = false;
};

// Prints one VerifyResponse line: what pacman -Qk (or -Qkk with --full)
// finds wrong with the installed files; fails with "Package '{name}' is not
// installed".
util::Status verify(const Context& context, const VerifyParams& params);

}  // namespace tessera::handlers::files

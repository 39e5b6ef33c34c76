#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alpm/handle.hpp"
#include "models/files.hpp"
#include "system/file_check.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

struct VerifyOptions {
    std::vector<std::string> names;  // empty: every installed package, in name order
    bool full = false;               // -Qkk rather than -Qk
    size_t threads = 0;              // 0: one per core
    // pacman.conf's NoExtract: such files that are missing are not reported.
    std::vector<std::string> no_extract;
};

// The entries of a package's mtree text (gzip or plain), as libalpm's
// reader gives them to pacman -Qkk: paths without "./", entries of the
// package's own dot files left out but for .INSTALL and .CHANGELOG (kept
// as such). An error when it cannot be read to its end.
util::Result<std::vector<ExpectedFile>> read_mtree(std::string_view text);

// Every installed file of the packages checked as pacman -Qk (or -Qkk with
// `full`) checks it, the work spread over threads; the answer is the same
// whatever their number. Fails with "Package '{}' is not installed" for a
// name that is not, and when the local database cannot be listed.
util::Result<models::VerifyResponse> verify_packages(const alpm::Handle& handle,
                                                     const util::Sysroot& sysroot,
                                                     const VerifyOptions& options);

}  // namespace tessera::system

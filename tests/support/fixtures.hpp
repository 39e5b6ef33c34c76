#pragma once

#include <filesystem>
#include <string>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace tessera::test {

// The systems that tests/fixtures/make_system.sh built for this test run;
// only the system tests, which run after it, can reach them.
std::filesystem::path fixture_dir();

// A copy of the upgradable system, its sync database older than the
// repository's, with `config` as the backend's configuration.
struct Upgradable {
    TempDir dir;
    std::filesystem::path root = dir.path() / "root";
    explicit Upgradable(const std::string& config);
    // scheduled-run; no test reaches archlinux.org: by default the news is
    // unreachable (a refused connection, at once).
    ProcessResult run(const std::string& news_url = "http://127.0.0.1:1/feeds/news/") const;
};

}  // namespace tessera::test

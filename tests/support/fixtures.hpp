#pragma once

#include <filesystem>

namespace tessera::test {

// The systems that tests/fixtures/make_system.sh built for this test run;
// only the system tests, which run after it, can reach them.
std::filesystem::path fixture_dir();

}  // namespace tessera::test

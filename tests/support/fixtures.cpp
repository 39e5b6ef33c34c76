#include "support/fixtures.hpp"

namespace tessera::test {

std::filesystem::path fixture_dir() { return TESSERA_TEST_FIXTURES; }

}  // namespace tessera::test

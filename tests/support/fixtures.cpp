#include "support/fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/backend.hpp"

namespace tessera::test {

std::filesystem::path fixture_dir() { return TESSERA_TEST_FIXTURES; }

Upgradable::Upgradable(const std::string& config) {
    copy_tree(fixture_dir() / "upgradable", root);
    // copy_tree does not keep times: the sync database must stay older
    // than the repository's for pacman to download it.
    struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (root / "var/lib/pacman/sync/core.db").c_str(), old, 0);
    write_text(root / "etc/tessera/config.json", config);
}

ProcessResult Upgradable::run(const std::string& news_url) const {
    return run_in(root, {"scheduled-run"}, {"TESSERA_NEWS_URL=" + news_url});
}

}  // namespace tessera::test

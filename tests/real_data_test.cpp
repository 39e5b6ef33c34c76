#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// A root holding a real local database and, optionally, real sync databases.
fs::path real_root(const TempDir& dir, const fs::path& local, const fs::path& sync,
                   const std::vector<std::string>& repos) {
    auto root = dir.path() / "root";
    copy_tree(local, root / "var/lib/pacman/local");
    fs::create_directories(root / "var/lib/pacman/sync");
    std::string conf = "[options]\nArchitecture = auto\nSigLevel = Never\n";
    for (const auto& repo : repos) {
        fs::copy_file(sync / (repo + ".db"), root / "var/lib/pacman/sync" / (repo + ".db"));
        conf += "[" + repo + "]\n";
    }
    write_text(root / "etc/pacman.conf", conf);
    return root;
}

void expect_listing_agrees_with_pacman(const std::string& root) {
    auto response = run_json(root, {"list-installed", "--limit", "100000"});
    std::set<std::string> names, explicit_names, dependency_names, foreign;
    std::vector<std::string> ordered;
    for (const auto& package : response["packages"]) {
        std::string name = package["name"];
        ordered.push_back(name);
        names.insert(name);
        (package["reason"] == "explicit" ? explicit_names : dependency_names).insert(name);
        if (package["repository"].is_null()) foreign.insert(name);
    }
    EXPECT_EQ(names, pacman_set(root, {"-Qq"}));
    EXPECT_EQ(explicit_names, pacman_set(root, {"-Qeq"}));
    EXPECT_EQ(dependency_names, pacman_set(root, {"-Qdq"}));
    EXPECT_EQ(foreign, pacman_set(root, {"-Qmq"}));
    EXPECT_EQ(response["total_explicit"], explicit_names.size());
    EXPECT_EQ(response["total_dependency"], dependency_names.size());

    auto first_repos = pacman_first_repos(root, ordered);
    for (const auto& package : response["packages"]) {
        // A name pacman finds in no repository is a foreign package.
        auto found = first_repos.find(package["name"]);
        EXPECT_EQ(package["repository"], found != first_repos.end() ? json(found->second) : json())
            << package;
    }
}

TEST(RealData, BundledSampleSystemAgreesWithPacman) {
    // The sample system is real data of 2017 kept in the repository.
    expect_listing_agrees_with_pacman(TESSERA_TEST_SAMPLE);
}

TEST(RealData, System2026WithZstdRepositoriesAgreesWithPacman) {
    auto real = real_data_dir();
    TempDir dir;
    auto root = real_root(dir, real / "localdb/2026-03-archlinux-x86_64/local",
                          real / "syncdb/2026-03-archlinux-x86_64",
                          {"core", "multilib", "chaotic-aur", "garuda"});
    expect_listing_agrees_with_pacman(root.string());
}

TEST(RealData, LocalDatabaseOfPacman4FailsCleanly) {
    auto real = real_data_dir();
    TempDir dir;
    auto root = real_root(dir, real / "localdb/2014-08-archlinux-x86_64/local",
                          real / "syncdb/2014-08-archlinux-x86_64", {"core", "extra"});
    auto result = run_in(root, {"list-installed"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_of(result.err),
              (std::vector<std::string>{"error: Failed to initialize libalpm with database path " +
                                            (root / "var/lib/pacman/").string(),
                                        "caused by: database is incorrect version"}));

    // With the version file pacman-db-upgrade would write, it reads cleanly.
    write_text(root / "var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    expect_listing_agrees_with_pacman(root.string());
}

}  // namespace
}  // namespace tessera::test

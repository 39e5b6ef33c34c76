#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "db/sync_index.hpp"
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

// A byte flipped in every block of an index that holds none of its names
// (which are checked when it is opened): the index opens, and a block is
// refused when a query first reads it, in the middle of its answer. The
// command answers as pacman does (the index built again from the database
// it was keyed by: the sync database file, or libalpm's reading of the
// local one) and writes the sound index over the damaged one.
TEST(RealData, ABlockDamagedAfterTheHeaderIsRefusedWhenRead) {
    auto real = real_data_dir();
    TempDir dir;
    auto root = real_root(dir, real / "localdb/2026-03-archlinux-x86_64/local",
                          real / "syncdb/2026-03-archlinux-x86_64",
                          {"core", "multilib", "chaotic-aur", "garuda"});
    // Entries written long ago: a local state changed in the last seconds is not saved.
    auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(root / "var/lib/pacman/local"))
        fs::last_write_time(entry.path(), long_ago);
    run_json(root, {"list-installed"});
    // The indexes with blocks past their names, and where those begin.
    std::vector<fs::path> indexes;
    std::vector<std::string> sound;
    std::vector<uint64_t> first;
    constexpr uint64_t BLOCK = 64 * 1024;
    for (const std::string name :
         {"local/local", "sync/core", "sync/multilib", "sync/chaotic-aur", "sync/garuda"}) {
        auto path = root / "var/cache/tessera" / (name + ".index");
        std::string bytes = read_text(path);
        // The header's table sizes (64-bit words from byte 368): the reason,
        // the names and versions, their texts, then the records.
        uint64_t sizes[3];
        std::memcpy(sizes, bytes.data() + 368, sizeof sizes);
        uint64_t at = 440 + (sizes[0] + sizes[1] + sizes[2] + BLOCK - 1) / BLOCK * BLOCK;
        if (at + 4096 >= bytes.size()) continue;
        indexes.push_back(path);
        sound.push_back(bytes);
        first.push_back(at);
    }
    ASSERT_GE(indexes.size(), 3u);
    ASSERT_EQ(indexes[0].filename(), "local.index");
    auto damage = [&] {
        for (size_t i = 0; i < indexes.size(); ++i) {
            std::string bad = sound[i];
            // (short of the block checksums at the end)
            for (uint64_t at = first[i] + 100; at + 4096 < bad.size(); at += BLOCK) bad[at] ^= 0x01;
            write_text(indexes[i], bad);
            fs::permissions(indexes[i], fs::perms(0644));
            int fd = ::open(indexes[i].c_str(), O_RDONLY);
            EXPECT_TRUE(db::SyncIndex::from_file(fd)) << indexes[i];
            ::close(fd);
        }
    };

    damage();
    expect_listing_agrees_with_pacman(root.string());
    damage();
    auto orphaned = run_json(root, {"orphans"});
    std::vector<std::string> orphans;
    for (const auto& o : orphaned["orphans"]) orphans.push_back(o["name"]);
    EXPECT_EQ(orphans, pacman_lines(root, {"-Qdtq"}));
    EXPECT_TRUE(read_text(indexes[0]) == sound[0]);  // the local index read, and sound again
    damage();
    auto searched = run_json(root, {"search", "", "--limit", "100000"});
    std::set<std::string> found;
    for (const auto& r : searched["results"]) found.insert(r["name"].get<std::string>());
    EXPECT_EQ(found, pacman_set(root, {"-Ssq"}));
    // Every sync index was read, and is sound again.
    for (size_t i = 1; i < indexes.size(); ++i)
        EXPECT_TRUE(read_text(indexes[i]) == sound[i]) << indexes[i];
}

}  // namespace
}  // namespace tessera::test

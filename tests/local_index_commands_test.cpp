// The local database's index: what it is keyed by, seen through the
// commands that read it, with real pacman changing the database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "db/sync_index.hpp"
#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// The local database's readers, each with what it shows.
const std::vector<std::vector<std::string>> LOCAL_QUERIES = {
    {"list-installed", "--limit", "500"},
    {"list-installed", "--sort-by", "reason", "--filter", "dependency"},
    {"orphans"},
    {"local-info", "relpkg"},
    {"local-info", "orph-free"},
    {"local-info", "added"},
};

// Every local query agrees with its answer without the index, and the
// index file exists (so that the next call reads it).
void expect_current(const fs::path& root, const std::string& step) {
    SCOPED_TRACE(step);
    for (const auto& query : LOCAL_QUERIES) {
        SCOPED_TRACE(::testing::PrintToString(query));
        std::string expected = answer(root, query, NO_INDEX);
        EXPECT_EQ(answer(root, query), expected);  // may rebuild
        EXPECT_EQ(answer(root, query), expected);  // from the index
    }
    EXPECT_TRUE(fs::exists(root / "var/cache/tessera/local/local.index"));
}

// A copy of the queries system whose entries were written long ago: the
// index is not saved while an entry changed in the last seconds.
fs::path aged_copy(const TempDir& dir) {
    auto root = dir.path() / "root";
    copy_tree(fixture_dir() / "queries", root);
    fs::remove_all(root / "var/cache/tessera");
    auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(root / "var/lib/pacman/local"))
        fs::last_write_time(entry.path(), long_ago);
    return root;
}

ProcessResult pacman(const fs::path& root, std::vector<std::string> args) {
    args.push_back("--noconfirm");
    return run_pacman(root, args, {"LC_ALL=C"});
}

// Each way pacman changes the local database, on an indexed system.
TEST(LocalIndexCommands, EveryChangeByPacmanIsSeen) {
    TempDir dir;
    auto root = aged_copy(dir);
    expect_current(root, "as built");
    auto reason = [&](const std::string& name) {
        return run_json(root, {"local-info", name})["reason"].get<std::string>();
    };

    // desc rewritten in place: its modification time changes.
    ASSERT_EQ(reason("relpkg"), "explicit");
    ASSERT_EQ(pacman(root, {"-D", "--asdeps", "relpkg"}).exit_code, 0);
    EXPECT_EQ(reason("relpkg"), "dependency");
    expect_current(root, "-D --asdeps");

    // Upgraded: the old entry goes, a new one comes.
    // pacman enters the root: the archives go where it can see them.
    auto archive = [&](const std::string& file) {
        fs::copy_file(fixture_dir() / "qpkgs" / file, root / "var/cache/pacman/pkg" / file,
                      fs::copy_options::overwrite_existing);
        return "/var/cache/pacman/pkg/" + file;
    };
    ASSERT_EQ(pacman(root, {"-U", "-dd", archive("relpkg-1.0-2-x86_64.pkg.tar.zst")}).exit_code, 0);
    EXPECT_EQ(run_json(root, {"local-info", "relpkg"})["version"], "1.0-2");
    expect_current(root, "-U");

    // An entry added and removed.
    ASSERT_EQ(pacman(root, {"-R", "-dd", "orph-free"}).exit_code, 0);
    EXPECT_EQ(run_in(root, {"local-info", "orph-free"}).exit_code, 1);
    expect_current(root, "-R");
    ASSERT_EQ(pacman(root, {"-U", "-dd", "--asdeps", archive("orph-free-1.0-1-x86_64.pkg.tar.zst")})
                  .exit_code,
              0);
    EXPECT_EQ(reason("orph-free"), "dependency");
    expect_current(root, "-U --asdeps");

    // An entry that libalpm cannot read is left out, with or without the index.
    fs::create_directories(root / "var/lib/pacman/local/added-1.0-1");
    write_text(root / "var/lib/pacman/local/added-1.0-1/desc", "%NAME%\nnot-added\n");
    expect_current(root, "a broken entry");
}

// The one change the key cannot see: a desc rewritten in place to the same
// size and given back its old modification time. The index answers as
// before until anything else of the entry changes.
TEST(LocalIndexCommands, ADescWithItsOldTimeRestoredIsNotSeen) {
    TempDir dir;
    auto root = aged_copy(dir);
    auto desc = root / "var/lib/pacman/local/relpkg-1.0-1/desc";
    std::string before = answer(root, {"local-info", "relpkg"});
    struct stat st {};
    ASSERT_EQ(::stat(desc.c_str(), &st), 0);

    std::string text = read_text(desc);
    size_t at = text.find("Test package relpkg");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, "Best");
    int fd = ::open(desc.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    EXPECT_EQ(answer(root, {"local-info", "relpkg"}), before);
    EXPECT_NE(answer(root, {"local-info", "relpkg"}, NO_INDEX), before);
    // Any other change to it, and the index is rebuilt.
    fs::last_write_time(desc, fs::file_time_type::clock::now());
    EXPECT_EQ(answer(root, {"local-info", "relpkg"}),
              answer(root, {"local-info", "relpkg"}, NO_INDEX));
}

// A forged local index (well-formed, current key, a package that is not
// installed) is believed only when it is root's or the user's own and
// nobody else may write it or its directory.
TEST(LocalIndexCommands, OnlyATrustedIndexIsBelieved) {
    TempDir dir;
    auto root = aged_copy(dir);
    auto index = root / "var/cache/tessera/local/local.index";
    std::string honest = answer(root, {"orphans"}, NO_INDEX);
    answer(root, {"orphans"});
    auto forge = [&] {
        int fd = ::open(index.c_str(), O_RDONLY);
        auto real = db::SyncIndex::from_file(fd);
        ::close(fd);
        ASSERT_TRUE(real);
        db::IndexBuilder fake;
        uint32_t p = fake.package("forged", "1.0-1");
        fake.set(p, db::NumberField::Reason, 1);
        for (size_t i = 0; i < real->source_count(); ++i) {
            auto [name, identity] = real->source(i);
            fake.source(name, identity);
        }
        write_text(index, fake.finish(real->key(), db::Verdict::Readable, ""));
        fs::permissions(index, fs::perms(0644));
    };
    // The forgery works when it is trusted: what the checks below stop.
    forge();
    EXPECT_NE(answer(root, {"orphans"}), honest);

    forge();
    fs::permissions(index, fs::perms(0666));
    EXPECT_EQ(answer(root, {"orphans"}), honest);

    forge();
    ASSERT_EQ(::chown(index.c_str(), 65534, 65534), 0);
    EXPECT_EQ(answer(root, {"orphans"}), honest);

    forge();
    fs::permissions(index.parent_path(), fs::perms(0777));
    EXPECT_EQ(answer(root, {"orphans"}), honest);
}

}  // namespace
}  // namespace tessera::test

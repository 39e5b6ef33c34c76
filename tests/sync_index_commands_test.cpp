#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "db/sync_index.hpp"
#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>>& queries() {
    static const std::vector<std::vector<std::string>> all = {
        {"list-installed", "--sort-by", "size", "--sort-dir", "desc", "--limit", "500"},
        {"list-installed", "--repo", "extra"},
        {"check-updates"},
        {"search", "", "--limit", "1000"},
        {"search", "e", "--sort-by", "repository"},
        {"orphans"},
        {"sync-info", "shared"},
        {"sync-info", "detailed", "--repo", "extra"},
        {"sync-info", "nothing-of-this-name"},
        {"local-info", "detailed"},
        {"local-info", "bash"},
    };
    return all;
}

// A copy of a fixture system, without the indexes other tests built in it.
fs::path copy_of(const std::string& system, const TempDir& dir) {
    copy_tree(fixture_dir() / system, dir.path() / system);
    fs::remove_all(dir.path() / system / "var/cache/tessera");
    return dir.path() / system;
}

fs::path index_of(const fs::path& root, const std::string& repo) {
    return root / "var/cache/tessera/sync" / (repo + ".index");
}

// Without the index, on the run that builds it, from it, and from a damaged
// one: the same bytes, on every fixture system.
TEST(SyncIndexCommands, AnswersAreTheSameWithAndWithoutTheIndex) {
    for (const std::string system : {"system", "sigrequired", "queries", "queries-broken"}) {
        SCOPED_TRACE(system);
        TempDir dir;
        auto root = copy_of(system, dir);
        for (const auto& query : queries()) {
            SCOPED_TRACE(::testing::PrintToString(query));
            std::string expected = answer(root, query, NO_INDEX);
            fs::remove_all(root / "var/cache/tessera");
            EXPECT_EQ(answer(root, query), expected);  // builds it
            EXPECT_EQ(answer(root, query), expected);  // reads it
            // A command that fails before it reads a repository builds nothing.
            if (!fs::exists(root / "var/cache/tessera")) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root / "var/cache/tessera")) {
                if (entry.is_regular_file())
                    fs::resize_file(entry.path(), fs::file_size(entry.path()) / 2);
            }
            EXPECT_EQ(answer(root, query), expected);  // from damage
        }
        // TESSERA_NO_INDEX leaves the index alone.
        fs::remove_all(root / "var/cache/tessera");
        answer(root, {"check-updates"}, NO_INDEX);
        EXPECT_FALSE(fs::exists(root / "var/cache/tessera"));
    }
}

TEST(SyncIndexCommands, AChangedDatabaseIsSeen) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    auto sync = root / "var/lib/pacman/sync";
    auto updates = [&] { return run_json(root, {"check-updates"})["updates"].size(); };
    size_t before = updates();
    ASSERT_GT(before, 0u);

    // Replaced as pacman replaces it (a new file renamed over the old), and
    // with the old file's modification time: its inode still tells.
    auto old_time = fs::last_write_time(sync / "core.db");
    fs::copy_file(fixture_dir() / "system/var/lib/pacman/sync/core.db", sync / "core.db.new");
    fs::rename(sync / "core.db.new", sync / "core.db");
    fs::last_write_time(sync / "core.db", old_time);
    EXPECT_EQ(answer(root, {"check-updates"}), answer(root, {"check-updates"}, NO_INDEX));
    EXPECT_NE(updates(), before);

    // A signature that appears is the database's new state: libalpm is asked again.
    std::string first = read_text(index_of(root, "core"));
    write_text(sync / "core.db.sig", "not a signature");
    answer(root, {"check-updates"});
    EXPECT_NE(read_text(index_of(root, "core")), first);  // written again, with the new key

    // So is a SigLevel that now demands one: core becomes unusable.
    std::string conf = read_text(root / "etc/pacman.conf");
    write_text(root / "etc/pacman.conf",
               conf.replace(conf.find("[core]"), 6, "[core]\nSigLevel = DatabaseRequired"));
    auto warnings = run_json(root, {"check-updates"})["warnings"];
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].get<std::string>().rfind("database 'core' is not valid", 0), 0u);
    EXPECT_EQ(answer(root, {"check-updates"}), answer(root, {"check-updates"}, NO_INDEX));

    // A repository taken out of pacman.conf loses its index at the next rebuild.
    write_text(root / "etc/pacman.conf",
               "[options]\nArchitecture = auto\nSigLevel = Never\n\n[core]\n");
    fs::copy_file(sync / "extra.db", sync / "core.db.new");
    fs::rename(sync / "core.db.new", sync / "core.db");
    answer(root, {"check-updates"});
    EXPECT_TRUE(fs::exists(index_of(root, "core")));
    EXPECT_FALSE(fs::exists(index_of(root, "extra")));
}

// An index with a forged answer (well-formed, matching key, wrong packages),
// as another user could write one: believed only when root or the user
// running the command owns it and its directory and nobody else may write.
TEST(SyncIndexCommands, OnlyATrustedIndexIsBelieved) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    std::string honest = answer(root, {"sync-info", "shared"}, NO_INDEX);
    answer(root, {"sync-info", "shared"});
    auto forge = [&] {
        int fd = ::open(index_of(root, "core").c_str(), O_RDONLY);
        auto real = db::SyncIndex::from_file(fd);
        ::close(fd);
        ASSERT_TRUE(real);
        db::IndexBuilder fake;
        fake.package("shared", "99.0-1");
        write_text(index_of(root, "core"), fake.finish(real->key(), db::Verdict::Readable, ""));
        fs::permissions(index_of(root, "core"), fs::perms(0644));
    };
    // The forgery works when it is trusted: what the checks below stop.
    forge();
    EXPECT_NE(answer(root, {"sync-info", "shared"}), honest);

    forge();
    fs::permissions(index_of(root, "core"), fs::perms(0666));
    EXPECT_EQ(answer(root, {"sync-info", "shared"}), honest);

    forge();
    ASSERT_EQ(::chown(index_of(root, "core").c_str(), 65534, 65534), 0);
    EXPECT_EQ(answer(root, {"sync-info", "shared"}), honest);

    forge();
    fs::permissions(root / "var/cache/tessera/sync", fs::perms(0777));
    EXPECT_EQ(answer(root, {"sync-info", "shared"}), honest);
}

TEST(SyncIndexCommands, WithoutAWritableCacheTheAnswerIsTheSame) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    std::string expected = answer(root, {"check-updates"}, NO_INDEX);
    // Where the cache directory cannot be made.
    write_text(root / "var/cache/tessera", "a file, not a directory");
    EXPECT_EQ(answer(root, {"check-updates"}), expected);
    fs::remove(root / "var/cache/tessera");
    // A user who may not write root's cache (nor read what the root's
    // system hides from it) gets root's answer where it can read it.
    fs::create_directories(root / "var/cache/tessera/sync");
    fs::permissions(dir.path(), fs::perms(0755));
    auto as_nobody = run_process({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  backend_path(), "--sysroot", root.string(), "check-updates"});
    EXPECT_EQ(std::to_string(as_nobody.exit_code) + "\n" + as_nobody.out + as_nobody.err, expected);
    EXPECT_TRUE(fs::is_empty(root / "var/cache/tessera/sync"));
}

TEST(SyncIndexCommands, RootsIndexServesOtherUsersWhateverTheUmask) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    auto built = run_process({"sh", "-c", "umask 077; exec \"$0\" --sysroot \"$1\" check-updates",
                              backend_path(), root.string()});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    for (const auto& path : {root / "var/cache/tessera", root / "var/cache/tessera/sync"})
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755)) << path;
    EXPECT_EQ(fs::status(index_of(root, "core")).permissions(), fs::perms(0644));
    // A user without root reads the index root built.
    fs::permissions(dir.path(), fs::perms(0755));
    auto as_nobody = run_process({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  backend_path(), "--sysroot", root.string(), "databases"});
    ASSERT_EQ(as_nobody.exit_code, 0) << as_nobody.err;
    auto report = json::parse(as_nobody.out);
    for (const auto& db : report["system"]) EXPECT_EQ(db["index"], "current");
}

// Builders killed at random moments leave no index that answers wrongly.
TEST(SyncIndexCommands, AKillWhileWritingLeavesNoWrongAnswer) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    std::string expected = answer(root, {"check-updates"}, NO_INDEX);
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        fs::remove_all(root / "var/cache/tessera");
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string b = backend_path();
            std::string r = root.string();
            ::execl(b.c_str(), b.c_str(), "--sysroot", r.c_str(), "check-updates", nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(answer(root, {"check-updates"}), expected) << "round " << round;
    }
    for (const auto& entry : fs::directory_iterator(root / "var/cache/tessera/sync"))
        EXPECT_EQ(entry.path().extension(), ".index") << entry.path();
}

// pacman's databases rewritten in place (as `cp` over them does) while
// commands read and index them: an answer or an error, never a signal.
TEST(SyncIndexCommands, ADatabaseRewrittenInPlaceGivesNoSignal) {
    TempDir dir;
    auto root = copy_of("queries", dir);
    auto database = root / "var/lib/pacman/sync/core.db";
    std::string content = read_text(database);
    ASSERT_GT(content.size(), 2u);
    std::atomic<bool> stop = false;
    std::thread rewriter([&] {
        while (!stop) {
            int fd = ::open(database.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            size_t half = content.size() / 2;
            bool written = ::write(fd, content.data(), half) == static_cast<ssize_t>(half) &&
                           ::write(fd, content.data() + half, content.size() - half) ==
                               static_cast<ssize_t>(content.size() - half);
            ::close(fd);
            if (!written) break;
        }
    });
    for (int round = 0; round < 150; ++round) {
        fs::remove_all(root / "var/cache/tessera");
        auto result =
            round % 2 == 0 ? run_in(root, {"check-updates"}) : run_in(root, {"search", ""});
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1)
            << "round " << round << ": exit " << result.exit_code << "\n"
            << result.err;
    }
    stop = true;
    rewriter.join();
}

}  // namespace
}  // namespace tessera::test

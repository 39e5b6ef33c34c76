/*
 * Runs the backend as a separate process against disposable copies of a small pacman system and
 * checks its exit status, its JSON and the files it leaves. A typical test builds an Upgradable
 * from a config, lists var/lib/pacman with files_under, runs a command and lists it again to show
 * that the system's own databases did not change. Commands hand state to each other through files
 * under the root (last-run.json, news-first-seen.json, checkdb, pacman.log), so the order of runs
 * within a test matters. Where it can, a test takes the expected answer from pacman itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/news_feed.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

TEST(ScheduledRun, CheckReportsWhatPacmanWouldAndWritesNothingOfTheSystems) {
    Upgradable system(R"({"ignored_packages":["upb"],"schedule":{"enabled":true,"mode":"check"}})");
    auto before = files_under(system.root / "var/lib/pacman");
    auto result = system.run();
    // A failed run prints no JSON, so the test has to stop here, before json::parse would throw on
    // empty text.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto record = json::parse(result.out);
    EXPECT_EQ(record["status"], "checked");
    EXPECT_EQ(record["mode"], "check");
    std::set<std::string> ours;
    for (const auto& u : record["updates"]) {
        // Spelled the way pacman -Qu prints an update, for example "upa 1.0-1 -> 1.1-1", so that
        // both sides compare as plain strings. The sets take the order of the lines out of the
        // comparison.
        ours.insert(u["name"].get<std::string>() + " " + u["current_version"].get<std::string>() +
                    " -> " + u["new_version"].get<std::string>());
    }
    EXPECT_EQ(record["held_back"], json({"held", "upb"}));  // IgnorePkg, and our list
    EXPECT_EQ(files_under(system.root / "var/lib/pacman"), before);

    // The oracle: pacman -Qu on a copy refreshed with pacman -Sy.
    Upgradable copy("{}");
    // Needs a second copy, because -Sy rewrites the sync databases that the first system must keep
    // as they were.
    run_pacman(copy.root, {"-Sy"});
    std::set<std::string> theirs;
    for (auto line : pacman_lines(copy.root, {"-Qu"})) {
        // pacman marks packages under IgnorePkg; the backend names those in held_back instead and
        // keeps them in updates. Without the cut, "held 1.0-1 -> 1.5-1 [ignored]" would not match
        // our line.
        if (auto mark = line.find(" [ignored]"); mark != std::string::npos) line.erase(mark);
        theirs.insert(line);
    }
    EXPECT_EQ(ours, theirs);
    // Guards against two empty sets passing as equal. Held packages count too: held, upa and upb
    // make three, though two of them are held back.
    EXPECT_EQ(ours.size(), 3u);

    // last-run prints what the run printed.
    EXPECT_EQ(run_in(system.root, {"last-run"}).out, result.out);
}

TEST(ScheduledRun, UpgradeRunsPacmanAndKeepsIgnoredPackages) {
    Upgradable system(
        R"({"ignored_packages":["upb"],"schedule":{"enabled":true,"mode":"upgrade"}})");
    auto result = system.run();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto record = json::parse(result.out);
    EXPECT_EQ(record["status"], "upgraded");
    EXPECT_EQ(record["pacman_exit_status"], 0);
    // Three packages have newer versions, but held stays back through IgnorePkg and upb through
    // ignored_packages, which leaves upa.
    EXPECT_EQ(record["upgraded"],
              json::parse(R"([{"name":"upa","old_version":"1.0-1","new_version":"1.1-1"}])"));
    EXPECT_EQ(pacman_lines(system.root, {"-Q"}),
              (std::vector<std::string>{"held 1.0-1", "same 1.0-1", "upa 1.1-1", "upb 1.0-1"}));
    // pacman writes this line itself, so it shows that a real transaction ran, apart from what the
    // backend's record claims.
    EXPECT_NE(read_text(system.root / "var/log/pacman.log").find("upgraded upa (1.0-1 -> 1.1-1)"),
              std::string::npos);
    // The transaction it made, by history's id, for undo.
    auto newest = run_json(system.root, {"history", "--limit", "1"})["transactions"][0];
    EXPECT_EQ(record["transaction_id"], newest["id"]);
    EXPECT_EQ(run_json(system.root, {"last-run"})["transaction_id"], newest["id"]);
    // A record saved before runs had ids reads with none.
    auto saved = system.root / "var/lib/tessera/last-run.json";
    auto old = json::parse(read_text(saved));
    // Taking the key out of the saved file imitates the older record. last-run must still read it
    // and exit 0, which run_json checks.
    old.erase("transaction_id");
    write_text(saved, old.dump());
    EXPECT_EQ(run_json(system.root, {"last-run"})["transaction_id"], nullptr);
}

// Three ways for an upgrade run to change nothing, each on a fresh system. All of them must leave
// a record in last-run.json, the failed run included, so that last-run can tell what happened.
TEST(ScheduledRun, NothingChangesOverTheLimitWhenLockedOrWhenSwitchedOff) {
    struct Case {
        std::string config;
        // libalpm treats the mere presence of db.lck as a lock held by someone else, so an empty
        // file is enough.
        bool hold_db_lock;
        int exit_code;
        std::string status;
    };
    const std::vector<Case> cases = {
        // upa and upb would change (held is held back): more than 1.
        {R"({"schedule":{"enabled":true,"mode":"upgrade","max_packages":1}})", false, 0,
         "limit_exceeded"},
        {R"({"schedule":{"enabled":true,"mode":"upgrade"}})", true, 1, "failed"},
        {R"({"schedule":{"enabled":false,"mode":"upgrade"}})", false, 0, "disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Upgradable system(c.config);
        // Written before the listing below is taken, so that the lock file is in both listings and
        // does not show up as a change.
        if (c.hold_db_lock) write_text(system.root / "var/lib/pacman/db.lck", "");
        auto before = files_under(system.root / "var/lib/pacman");
        auto result = system.run();
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(files_under(system.root / "var/lib/pacman"), before);
        // Read from the saved file rather than from standard output, because the failed case
        // prints nothing there.
        auto record = json::parse(read_text(system.root / "var/lib/tessera/last-run.json"));
        EXPECT_EQ(record["status"], c.status);
        // The locked case is the one that fails, which is why the error text can be fixed to
        // db.lck here.
        if (c.exit_code != 0) {
            EXPECT_EQ(result.out, "");
            EXPECT_NE(record["error"].get<std::string>().find("db.lck exists"), std::string::npos);
        }
    }
}

TEST(ScheduledRun, OneAtATime) {
    Upgradable system(R"({"schedule":{"enabled":true,"mode":"check"}})");
    // O_CREAT makes the lock file but not its directory.
    fs::create_directories(system.root / "var/lib/tessera");
    int fd = ::open((system.root / "var/lib/tessera/scheduled-run.lock").c_str(), O_RDWR | O_CREAT,
                    0644);
    // A flock belongs to the open file, not to the path or the process. The backend opens the file
    // for itself and so conflicts with this descriptor; it has to report that and exit rather than
    // wait, or the call below would not return.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto second = system.run();
    ::close(fd);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(lines_of(second.err).at(0),
              "error: Failed to start a scheduled run: another run holds " +
                  (system.root / "var/lib/tessera/scheduled-run.lock").string());
    // The lock file is still on disk, but closing the descriptor gave up the lock. A leftover file
    // must not block later runs.
    EXPECT_EQ(system.run().exit_code, 0);
}

// Uses an empty root without even a fixture system. The answer still has the full set of keys,
// with null, false or an empty list where there is nothing to tell, so that a reader needs no
// special case for a first start.
TEST(ScheduledRun, LastRunBeforeAnyRun) {
    TempDir dir;
    EXPECT_EQ(run_json(dir.path().string(), {"last-run"}),
              json::parse(
                  R"({"status":"never","started":null,"finished":null,"mode":null,"updates":[],)"
                  R"("held_back":[],"upgraded":[],"pacman_exit_status":null,"pacman_output":null,)"
                  R"("error":null,"warnings":[],"news":[],"pacman_signal":null,)"
                  R"("time_limit_reached":false,"config_files":[],"transaction_id":null})"));
}

// The expected side of a news comparison: the title and the link that news_link gives for it, in
// the order of the titles.
json titles_and_links(const std::vector<std::string>& titles) {
    json notices = json::array();
    for (const auto& title : titles)
        notices.push_back({{"title", title}, {"link", news_link(title)}});
    return notices;
}

// Cuts the backend's news items down to the two keys that titles_and_links builds, so that dates
// and other fields take no part in the comparison.
json titles_and_links_of(const json& news) {
    json notices = json::array();
    for (const auto& item : news)
        notices.push_back({{"title", item["title"]}, {"link", item["link"]}});
    return notices;
}

TEST(ScheduledRun, HeldByManualInterventionNewsUntilAnUpgradeByHand) {
    // Dates are counted back from now, because the test relies on the upgrade done by hand further
    // down being logged later than every item.
    time_t yesterday = std::time(nullptr) - 86'400;
    TempDir site;
    // The newest item lacks the phrase and must not hold anything. The other two differ in letter
    // case, so the match has to ignore case, and the last one is 401 days old, so age alone does
    // not release an item.
    write_text(site.path() / "feed.xml",
               news_feed({{"Ordinary news", yesterday + 3600},
                          {"foo 2.0 requires manual intervention", yesterday},
                          {"Old Manual Intervention for bar", yesterday - 86'400 * 400}}));
    // Declared after site, so it is stopped before the directory it serves goes.
    HttpServer server(site.path());
    const std::vector<std::string> pending_notices = {"foo 2.0 requires manual intervention",
                                                      "Old Manual Intervention for bar"};

    // pacman's log of the fixture records installs only: every item is since the last upgrade.
    Upgradable system(R"({"schedule":{"enabled":true,"mode":"upgrade"}})");
    auto before = files_under(system.root / "var/lib/pacman");
    auto held = system.run(server.url("/feed.xml"));
    ASSERT_EQ(held.exit_code, 0) << held.err;
    auto record = json::parse(held.out);
    EXPECT_EQ(record["status"], "held_for_news");
    EXPECT_EQ(titles_and_links_of(record["news"]), titles_and_links(pending_notices));
    EXPECT_EQ(record["updates"].size(), 3u);  // what would have changed
    EXPECT_EQ(record["upgraded"], json::array());
    EXPECT_EQ(record["error"],
              "2 news item(s) ask for manual intervention before this upgrade; nothing was "
              "installed");
    EXPECT_EQ(files_under(system.root / "var/lib/pacman"), before);
    EXPECT_EQ(run_in(system.root, {"last-run"}).out, held.out);

    // The administrator reads it, does the manual step and upgrades by hand;
    // pacman logs the upgrade, and the next run goes on.
    auto by_hand = run_pacman(system.root,
                              {"-U", "--noconfirm", "/srv/repo/core/upb-2.0-1-x86_64.pkg.tar.zst"});
    ASSERT_EQ(by_hand.exit_code, 0) << by_hand.err;
    auto after = system.run(server.url("/feed.xml"));
    ASSERT_EQ(after.exit_code, 0) << after.err;
    record = json::parse(after.out);
    EXPECT_EQ(record["status"], "upgraded");
    EXPECT_EQ(record["news"], json::array());
    // upb already has its new version from the upgrade by hand and held is under IgnorePkg, so upa
    // alone is left.
    EXPECT_EQ(record["upgraded"],
              json::parse(R"([{"name":"upa","old_version":"1.0-1","new_version":"1.1-1"}])"));

    // Check mode reports the notices and holds nothing.
    Upgradable checked(R"({"schedule":{"enabled":true,"mode":"check"}})");
    auto check = json::parse(checked.run(server.url("/feed.xml")).out);
    EXPECT_EQ(check["status"], "checked");
    EXPECT_EQ(titles_and_links_of(check["news"]), titles_and_links(pending_notices));
}

// A manual-intervention item whose date cannot be gone by (in the future,
// not RFC 822, past 9999) holds from when a run first saw it, until an
// upgrade is logged after that; `news` lists the feed as it is.
TEST(ScheduledRun, AnItemWithoutAUsableDateHoldsFromWhenFirstSeenUntilAnUpgrade) {
    const std::string title = "foo 2.0 requires manual intervention";
    for (const std::string date : {"Fri, 31 Dec 9999 12:00:00 +0000", "2024-01-09T12:00:00Z",
                                   "Mon, 01 Jan 10000 00:00:00 +0000"}) {
        SCOPED_TRACE(date);
        TempDir site;
        // The time 0 only fills the place of a date; the text is overwritten below, since a time_t
        // cannot express the malformed dates.
        std::string feed = news_feed({{title, 0}});
        // "<pubDate>" has nine characters, so `at` is the first character of the date itself, and
        // the distance to "</pubDate>" is the length of the text to replace. The feed has one
        // item, so the first match is the right one.
        size_t at = feed.find("<pubDate>") + 9;
        feed.replace(at, feed.find("</pubDate>") - at, date);
        write_text(site.path() / "feed.xml", feed);
        HttpServer server(site.path());

        Upgradable system(R"({"schedule":{"enabled":true,"mode":"upgrade"}})");
        // A last upgrade before the first run: the item's own date would say nothing.
        write_text(system.root / "var/log/pacman.log",
                   read_text(system.root / "var/log/pacman.log") +
                       "[2020-01-01T00:00:00+0000] [ALPM] upgraded upa (0.9-1 -> 1.0-1)\n");
        // Taken before the run starts, so that first_seen can be equal to it, within the same
        // second, but not smaller.
        time_t before = std::time(nullptr);
        auto first = json::parse(system.run(server.url("/feed.xml")).out);
        EXPECT_EQ(first["status"], "held_for_news");
        EXPECT_EQ(titles_and_links_of(first["news"]), titles_and_links({title}));
        // The one warning must be about the date. A feed that could not be fetched would warn as
        // well, and would not hold the upgrade.
        ASSERT_EQ(first["warnings"].size(), 1u);
        EXPECT_NE(
            first["warnings"][0].get<std::string>().find("counts as published when first seen"),
            std::string::npos)
            << first["warnings"];
        auto seen = json::parse(read_text(system.root / "var/lib/tessera/news-first-seen.json"));
        EXPECT_GE(seen["items"][0]["first_seen"].get<time_t>(), before);

        // Still held, from the same time, until the administrator upgrades by hand.
        auto again = json::parse(system.run(server.url("/feed.xml")).out);
        EXPECT_EQ(again["status"], "held_for_news");
        // Compares whole items, not just titles and links: a second run that counted the item from
        // its own start instead of the saved time could differ here.
        EXPECT_EQ(again["news"], first["news"]);
        // The upgrade of 2020 in the log lies before first_seen and releases nothing; this one is
        // logged after the item was seen, and does.
        auto by_hand = run_pacman(
            system.root, {"-U", "--noconfirm", "/srv/repo/core/upb-2.0-1-x86_64.pkg.tar.zst"});
        ASSERT_EQ(by_hand.exit_code, 0) << by_hand.err;
        auto after = json::parse(system.run(server.url("/feed.xml")).out);
        EXPECT_EQ(after["status"], "upgraded");
        EXPECT_EQ(after["news"], json::array());

        // news lists it as the feed has it: a date in 9999 as it is, others skipped.
        auto listed =
            run_json(system.root, {"news", "--file", (site.path() / "feed.xml").string()});
        // Of the three dates only the one in 9999 can be parsed. It gives one item and no warning;
        // each of the other two gives no item and one warning.
        bool readable = date.starts_with("Fri");
        EXPECT_EQ(listed["items"].size(), readable ? 1u : 0u);
        EXPECT_EQ(listed["warnings"].size(), readable ? 0u : 1u);
        if (!readable) {
            EXPECT_TRUE(listed["warnings"][0].get<std::string>().ends_with("; skipped"));
        }
    }
}

TEST(ScheduledRun, AnUpgradeGoesOnWhenTheNewsIsDown) {
    TempDir site;
    HttpServer server(site.path());
    // Two kinds of failure: an HTTP error status, and a redirect to a file: URL, which libcurl
    // must refuse to follow so that a news server cannot make the backend read local files.
    for (const auto& [url, warning] : std::vector<std::pair<std::string, std::string>>{
             {server.url("/status/503"),
              "Failed to fetch news from " + server.url("/status/503") + ": HTTP 503"},
             {server.url("/redirect-file"),
              "Failed to fetch news from " + server.url("/redirect-file") +
                  ": Protocol \"file\" not supported or disabled in libcurl"},
         }) {
        SCOPED_TRACE(url);
        Upgradable system(R"({"schedule":{"enabled":true,"mode":"upgrade"}})");
        auto result = system.run(url);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        auto record = json::parse(result.out);
        EXPECT_EQ(record["status"], "upgraded");
        EXPECT_EQ(record["news"], json::array());
        // then what pacman said while it upgraded
        EXPECT_EQ(record["warnings"],
                  json({"The news could not be read, so the run went on without it: " + warning,
                        "Starting full system upgrade: warning: held: ignoring package upgrade "
                        "(1.0-1 => 1.5-1)"}));
    }
}

// What check-updates names: "NAME OLD -> NEW", in the answer's order.
std::vector<std::string> update_lines(const json& response) {
    std::vector<std::string> lines;
    for (const auto& u : response["updates"]) {
        lines.push_back(u["name"].get<std::string>() + " " +
                        u["current_version"].get<std::string>() + " -> " +
                        u["new_version"].get<std::string>());
    }
    return lines;
}

TEST(CheckUpdates, RefreshedAnswersWhatTheLastScheduledRunSaw) {
    Upgradable system(R"({"schedule":{"enabled":true,"mode":"check"}})");
    // Includes held although IgnorePkg holds it back: updates lists what has a newer version, not
    // what an upgrade would install.
    const std::vector<std::string> pending{"held 1.0-1 -> 1.5-1", "upa 1.0-1 -> 1.1-1",
                                           "upb 1.0-1 -> 2.0-1"};
    auto before = files_under(system.root / "var/lib/pacman");

    // No private copy yet: the system's databases, saying why.
    auto first = run_json(system.root, {"check-updates", "--refreshed"});
    EXPECT_EQ(first["source"], "system");
    // The fixture's sync database knows of no newer versions. They become visible once core.db is
    // fetched from the repository.
    EXPECT_EQ(first["updates"], json::array());
    EXPECT_EQ(first["refreshed_at"], 1600000000);  // the sync database's time
    EXPECT_EQ(first["warnings"], json({"answered from the system's sync databases: there is no "
                                       "refreshed copy of the sync databases yet"}));

    // The run refreshes a private copy under var/lib/tessera/checkdb, which the --refreshed calls
    // below read.
    ASSERT_EQ(system.run().exit_code, 0);
    // pacman -Qu's answer still: the system's databases were not refreshed.
    auto plain = run_json(system.root, {"check-updates"});
    EXPECT_EQ(plain["source"], "system");
    EXPECT_EQ(plain["updates"], json::array());
    // What the run saw, at once and without the network.
    auto refreshed = run_json(system.root, {"check-updates", "--refreshed"});
    EXPECT_EQ(refreshed["source"], "refreshed");
    EXPECT_EQ(update_lines(refreshed), pending);
    EXPECT_EQ(refreshed["warnings"], json::array());
    // libalpm stamps the copy with the repository's time of the database.
    struct stat repository {};
    // Asked of the file rather than written as a constant, because copying the fixture does not
    // keep times. It also differs from the 1600000000 given to the system's database, so the two
    // sources cannot be confused.
    ASSERT_EQ(::stat((system.root / "srv/repo/core/core.db").c_str(), &repository), 0);
    EXPECT_EQ(refreshed["refreshed_at"], repository.st_mtim.tv_sec);
    EXPECT_EQ(files_under(system.root / "var/lib/pacman"), before);
    auto dbs = run_json(system.root, {"databases"});
    ASSERT_EQ(dbs["refreshed"].size(), 1u);
    EXPECT_EQ(dbs["refreshed"][0]["file"],
              (system.root / "var/lib/tessera/checkdb/sync/core.db").string());
    EXPECT_EQ(dbs["refreshed"][0]["refreshed_at"], repository.st_mtim.tv_sec);
    // Counts the packages in the database, not just the three with an update.
    EXPECT_EQ(dbs["refreshed"][0]["packages"], 4);
    EXPECT_EQ(dbs["system"][0]["refreshed_at"], 1600000000);

    // A repository the copy was not refreshed from: the system's again.
    std::ofstream(system.root / "etc/pacman.conf", std::ios::app)
        << "\n[extra]\nServer = file:///srv/repo/$repo\n";
    // One missing database sets the whole copy aside, though its core.db is still there: the
    // answer comes from the system's databases instead of a partial copy.
    auto stale = run_json(system.root, {"check-updates", "--refreshed"});
    EXPECT_EQ(stale["source"], "system");
    EXPECT_EQ(stale["warnings"].at(0),
              "answered from the system's sync databases: the refreshed copy of the sync "
              "databases has no database of 'extra': it was refreshed from other repositories "
              "than pacman.conf names now");
}

TEST(CheckUpdates, RefreshRefreshesThePrivateCopyByTheScheduledRunsRules) {
    // The config has no schedule at all; --refresh has to work without one.
    Upgradable system(R"({"ignored_packages":["upb"]})");
    auto before = files_under(system.root / "var/lib/pacman");
    auto refreshed = run_json(system.root, {"check-updates", "--refresh"});
    EXPECT_EQ(refreshed["source"], "refreshed");
    EXPECT_EQ(update_lines(refreshed),
              (std::vector<std::string>{"held 1.0-1 -> 1.5-1", "upa 1.0-1 -> 1.1-1",
                                        "upb 1.0-1 -> 2.0-1"}));
    // IgnorePkg and the backend's list, as the scheduled run holds them back.
    EXPECT_EQ(refreshed["total_ignored"], 2);
    EXPECT_EQ(files_under(system.root / "var/lib/pacman"), before);
    // What --refresh fetched stays on disk, and a later --refreshed call gives the same updates
    // from it.
    EXPECT_EQ(run_json(system.root, {"check-updates", "--refreshed"})["updates"],
              refreshed["updates"]);

    // Refused while a scheduled run or an action holds the lock.
    fs::path lock_path = system.root / "var/lib/tessera/scheduled-run.lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    // The test process stands in for the other run. The refresh takes the same lock file as
    // scheduled-run because both write the same private copy.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto locked = run_in(system.root, {"check-updates", "--refresh"});
    ::close(fd);
    EXPECT_EQ(locked.exit_code, 1);
    EXPECT_EQ(lines_of(locked.err).at(0),
              "error: Failed to refresh the sync databases: a scheduled run or an action holds " +
                  lock_path.string());

    // Not root: the private copy cannot be written.
    Upgradable fresh("{}");
    // Goes through run_process because setpriv, not the backend, is the program started. Changing
    // the user and group ids needs root, so the test itself has to run as root.
    auto as_nobody =
        run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", backend_path(),
                     "--sysroot", fresh.root.string(), "check-updates", "--refresh"});
    EXPECT_EQ(as_nobody.exit_code, 1);
    EXPECT_EQ(lines_of(as_nobody.err).at(0),
              "error: Failed to refresh the sync databases: the private copy cannot be written "
              "here (check-updates --refresh needs root)");
    EXPECT_EQ(as_nobody.out, "");
}

TEST(CheckUpdates, ARefreshFailureNamesEachServerAndLibcurlsReason) {
    // Two servers on loopback that nothing listens on: refused at once.
    const std::string servers =
        "Server = http://127.0.0.1:1/$repo\nServer = http://127.0.0.1:9/mirror/$repo\n";
    const std::vector<std::string> causes = {
        "caused by: download library error",
        "caused by: failed retrieving file 'core.db' from 127.0.0.1:1 : Failed to connect to "
        "127.0.0.1 port 1 after",
        "caused by: failed retrieving file 'core.db' from 127.0.0.1:9 : Failed to connect to "
        "127.0.0.1 port 9 after",
        "caused by: servers of 'core': http://127.0.0.1:1/core, http://127.0.0.1:9/mirror/core",
    };
    Upgradable system(R"({"schedule":{"enabled":true,"mode":"check"}})");
    std::string conf = read_text(system.root / "etc/pacman.conf");
    // Replaces everything from the first "Server = " to the end of the file, so whatever follows
    // it in the fixture's pacman.conf is dropped too.
    conf.replace(conf.find("Server = "), std::string::npos, servers);
    write_text(system.root / "etc/pacman.conf", conf);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"check-updates", "--refresh"}, {"upgrade", "--dry-run"}, {"scheduled-run"}}) {
        SCOPED_TRACE(args.front());
        // system.run also points the news at a loopback address; through run_in, scheduled-run
        // would have no such setting.
        auto result = args.front() == "scheduled-run" ? system.run() : run_in(system.root, args);
        EXPECT_EQ(result.exit_code, 1);
        auto lines = lines_of(result.err);
        // One headline and four causes make five lines. This has to be an ASSERT, because the loop
        // below indexes lines by the number of causes.
        ASSERT_EQ(lines.size(), 1 + causes.size()) << result.err;
        EXPECT_EQ(lines[0].rfind("error: Failed to refresh the sync databases", 0), 0u);
        for (size_t i = 0; i < causes.size(); ++i)
            EXPECT_EQ(lines[i + 1].rfind(causes[i], 0), 0u) << lines[i + 1];
    }
}

}  // namespace
}  // namespace tessera::test

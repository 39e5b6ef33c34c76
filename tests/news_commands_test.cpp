/*
 * Runs the news command on temporary system directories and checks its JSON answer or its error
 * lines. The feed comes from a local HTTP server or from a saved file, and the time of the last
 * upgrade from the pacman log that the system's pacman.conf names. The tests place these inputs
 * first, then run the command, so each run sees only what was written before it. Item times are
 * set around T to fall on either side of an upgrade.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/backend.hpp"
#include "support/http_server.hpp"
#include "support/news_feed.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// 2024-09-14T10:00:00Z and an hour either side.
constexpr time_t T = 1726308000;

// Holds for runs that must fail: exit code 1, nothing on standard output, and the reasons on
// standard error, returned line by line. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<std::string> error_lines(const ProcessResult& result) {
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(result.out, "");
    return lines_of(result.err);
}

// A system whose pacman.conf names its own log.
struct LoggedSystem {
    TempDir dir;
    // Writes the configuration but no log, so a test that adds none runs the command without a
    // log.
    LoggedSystem() {
        write_text(dir.path() / "etc/pacman.conf", "[options]\nLogFile = /logs/p.log\n");
    }
    // The configured /logs/p.log is taken relative to the system directory, so this is the same
    // file as seen from the test.
    fs::path log() const { return dir.path() / "logs/p.log"; }
};

TEST(NewsCommand, FetchesOverHttp) {
    LoggedSystem system;
    TempDir site;
    // The feed lists its oldest item first, so the newest-first order checked below must come from
    // the command.
    write_text(site.path() / "feed.xml", news_feed({{"Older", T - 3600},
                                                    {"Requires MANUAL intervention", T},
                                                    {"Newest", T + 3600}}));
    write_text(site.path() / "page.html", "<html><body>Log in to the hotel Wi-Fi</body></html>");
    HttpServer server(site.path());

    auto all = run_json(system.dir.path(), {"news", "--url", server.url("/feed.xml")});
    EXPECT_EQ(all["total"], 3);
    // With no log there is no last upgrade: the field is null, no warning is given, and the items
    // count as published since.
    EXPECT_EQ(all["last_upgrade"], nullptr);
    EXPECT_EQ(all["warnings"], json::array());
    ASSERT_EQ(all["items"].size(), 3u);
    EXPECT_EQ(all["items"][1].dump(), json({{"title", "Requires MANUAL intervention"},
                                            {"link", news_link("Requires MANUAL intervention")},
                                            {"published", "2024-09-14T10:00:00Z"},
                                            {"author", "Arch"},
                                            {"summary", "Requires MANUAL intervention"},
                                            {"manual_intervention", true},
                                            {"since_last_upgrade", true}})
                                          .dump());
    EXPECT_EQ(all["items"][0]["title"], "Newest");
    EXPECT_EQ(all["items"][0]["manual_intervention"], false);

    // The limit cuts the items but not the total, which still counts all 3 in the feed. The
    // address comes from the environment here instead of --url.
    auto limited = run_json(system.dir.path(), {"news", "--limit", "1"},
                            {"TESSERA_NEWS_URL=" + server.url("/feed.xml")});
    EXPECT_EQ(limited["total"], 3);
    ASSERT_EQ(limited["items"].size(), 1u);
    EXPECT_EQ(limited["items"][0]["title"], "Newest");
    // The server's /redirect-feed leads to /feed.json.
    fs::copy_file(site.path() / "feed.xml", site.path() / "feed.json");
    EXPECT_EQ(run_json(system.dir.path(), {"news", "--url", server.url("/redirect-feed")})["total"],
              3);

    // The first error line tells whether fetching or parsing failed, the second gives the cause.
    // /page.html is fetched without trouble and only fails as a feed, while a redirect to a file
    // address already fails in libcurl. The size limit is 8 * 1024 * 1024 = 8388608 bytes.
    const std::vector<std::pair<std::string, std::vector<std::string>>> failures = {
        {"/status/404",
         {"error: Failed to fetch news from " + server.url("/status/404"), "caused by: HTTP 404"}},
        {"/redirect-file",
         {"error: Failed to fetch news from " + server.url("/redirect-file"),
          "caused by: Protocol \"file\" not supported or disabled in libcurl"}},
        {"/big",
         {"error: Failed to fetch news from " + server.url("/big"),
          "caused by: Response body larger than 8388608 bytes"}},
        {"/page.html",
         {"error: Failed to parse news from " + server.url("/page.html"),
          "caused by: not an RSS feed: the root element is <html>"}},
    };
    for (const auto& [path, lines] : failures) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_lines(run_in(system.dir.path(), {"news", "--url", server.url(path)})),
                  lines);
    }
    auto stalled = error_lines(
        run_in(system.dir.path(), {"news", "--url", server.url("/stall"), "--timeout", "1"}));
    // Stops here if the cause line is missing, since the next check indexes it.
    ASSERT_EQ(stalled.size(), 2u);
    // Leaving out the first letter lets the check match both "Timed out" and "timed out".
    EXPECT_NE(stalled[1].find("imed out"), std::string::npos) << stalled[1];
    // A file address given directly is refused as an invalid address, before it can become a
    // failed fetch.
    EXPECT_EQ(error_lines(run_in(system.dir.path(), {"news", "--url", "file:///etc/passwd"})).at(0),
              "error: Invalid news address 'file:///etc/passwd'");
}

TEST(NewsCommand, ReadsASavedCopyUpToTheCap) {
    LoggedSystem system;
    auto feed = system.dir.path() / "saved.xml";
    write_text(feed, news_feed({{"Saved", T}}));
    EXPECT_EQ(run_json(system.dir.path(), {"news", "--file", feed.string()})["items"][0]["title"],
              "Saved");
    // The path is the caller's own: not under --sysroot.
    EXPECT_EQ(error_lines(run_in(system.dir.path(), {"news", "--file", "/saved.xml"})),
              (std::vector<std::string>{"error: Failed to read news from /saved.xml",
                                        "caused by: No such file or directory"}));
    // Padded with white space before </rss> to `size` bytes.
    const std::string base = news_feed({{"Huge", T}});
    // The 6 is the length of "</rss>", so news_feed must end with exactly that tag. A size below
    // base.size() would wrap the unsigned subtraction, so callers must ask for at least that much.
    auto padded = [&](size_t size) {
        std::string text = base;
        text.insert(text.size() - 6, std::string(size - base.size(), ' '));
        return text;
    };
    // One byte over the limit is refused, while the exact limit of 8388608 bytes, written further
    // down, is still read.
    write_text(feed, padded((8u << 20) + 1));
    EXPECT_EQ(error_lines(run_in(system.dir.path(), {"news", "--file", feed.string()})),
              (std::vector<std::string>{"error: Failed to read news from " + feed.string(),
                                        "caused by: larger than the limit of 8388608 bytes"}));
    write_text(feed, padded(8u << 20));
    EXPECT_EQ(run_json(system.dir.path(), {"news", "--file", feed.string()})["total"], 1);
}

TEST(NewsCommand, SinceTheLastUpgradeInPacmansLog) {
    LoggedSystem system;
    auto feed = system.dir.path() / "feed.xml";
    // The items are dated 10:30 and 09:30 UTC, so an upgrade at 10:00 separates them and one at
    // 11:00 makes both old.
    write_text(feed, news_feed({{"After", T + 1800}, {"Before", T - 1800}}));
    struct Case {
        std::string name;
        std::optional<std::string> log;  // none: no log file
        std::string zone;
        json last_upgrade;
        std::vector<bool> since;  // After, Before
    };
    // In a POSIX zone the sign is reversed, so CET-1 is one hour ahead of UTC and 11:00 there is
    // 10:00Z. The later "installed" line in that case must not count: taken as an upgrade it would
    // give 11:00Z and make both items old.
    const std::vector<Case> cases = {
        {"ISO 8601 with an offset",
         "[2024-09-14T12:00:00+0200] [ALPM] upgraded a (1-1 -> 2-1)\n",
         "UTC0",
         "2024-09-14T10:00:00Z",
         {true, false}},
        {"the old form in local time, UTC+1",
         "[2024-09-14 11:00] [ALPM] upgraded a (1-1 -> 2-1)\n"
         "[2024-09-14 12:00] [ALPM] installed b (1-1)\n",
         "CET-1",
         "2024-09-14T10:00:00Z",
         {true, false}},
        {"the same line in UTC",
         "[2024-09-14 11:00] [ALPM] upgraded a (1-1 -> 2-1)\n",
         "UTC0",
         "2024-09-14T11:00:00Z",
         {false, false}},
        {"no upgrade",
         "[2024-09-14T12:00:00+0000] [ALPM] installed a (1-1)\n",
         "UTC0",
         nullptr,
         {true, true}},
        {"no log", std::nullopt, "UTC0", nullptr, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the log of the case before, or "no log" would read a leftover one.
        fs::remove_all(system.log());
        if (c.log) write_text(system.log(), *c.log);
        auto response =
            run_json(system.dir.path(), {"news", "--file", feed.string()}, {"TZ=" + c.zone});
        EXPECT_EQ(response["last_upgrade"], c.last_upgrade);
        EXPECT_EQ(response["warnings"], json::array());
        std::vector<bool> since;
        for (const auto& item : response["items"]) since.push_back(item["since_last_upgrade"]);
        EXPECT_EQ(since, c.since);
    }

    // A log that cannot be read: every item counts as new, and a warning says why.
    fs::remove_all(system.log());
    // A directory in place of the log fails to read for root as well, which permission bits would
    // not ensure.
    fs::create_directories(system.log());
    auto unreadable = run_json(system.dir.path(), {"news", "--file", feed.string()});
    EXPECT_EQ(unreadable["warnings"],
              json({"Failed to read pacman's log " + system.log().string() +
                    ": not a regular file; every item counts as published since the last "
                    "upgrade"}));
    // Item 1 is the older one, which a log with an upgrade at 10:00 would have marked as already
    // seen.
    EXPECT_EQ(unreadable["items"][1]["since_last_upgrade"], true);
}

}  // namespace
}  // namespace tessera::test

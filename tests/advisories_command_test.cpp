/*
 * Checks the advisories command from end to end. A list is written into a temporary directory, a
 * local HTTP server offers it, and the command reads it through --url, an environment variable or
 * --file. The first test compares the JSON answer with fixed expectations and then with pacman's
 * own view of the same fixture system; the second pins exit codes and error lines when the list
 * cannot be fetched or parsed. In both, the directory is declared before the server, so it is
 * still there when the server is destroyed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "db/repo_map.hpp"
#include "handlers/query/check_updates.hpp"
#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

// Builds one group as JSON text by plain concatenation, so no argument may hold a quote or a
// backslash. An empty `fixed` becomes a bare null and any other value is quoted. The issue reuses
// what follows the first four characters of the name: "AVG-7" gives "CVE-7". A name shorter than
// four characters would make substr throw.
std::string group(const std::string& name, const std::string& package, const std::string& status,
                  const std::string& severity, const std::string& affected,
                  const std::string& fixed) {
    return R"({"name":")" + name + R"(","packages":[")" + package + R"("],"status":")" + status +
           R"(","severity":")" + severity + R"(","type":"unknown","affected":")" + affected +
           R"(","fixed":)" + (fixed.empty() ? "null" : "\"" + fixed + "\"") +
           R"(,"ticket":null,"issues":["CVE-)" + name.substr(4) + R"("],"advisories":[]})";
}

// Against the queries system, whose upgrades libalpm's version order decides.
const std::string LIST = "[" + group("AVG-1", "relpkg", "Fixed", "High", "1.0-1", "1.0-2") + "," +
                         group("AVG-2", "epochpkg", "Fixed", "Critical", "2.0-1", "1:1.1-1") + "," +
                         group("AVG-3", "samepkg", "Vulnerable", "Medium", "1.0-1", "") + "," +
                         group("AVG-4", "newerpkg", "Fixed", "High", "2.0-1", "2.5-1") + "," +
                         group("AVG-5", "localonly", "Not affected", "High", "1.0-1", "") + "," +
                         group("AVG-6", "notinstalled", "Vulnerable", "High", "1.0-1", "") + "," +
                         group("AVG-7", "rcpkg", "Testing", "Low", "1.0rc1-1", "1.0-1") + "," +
                         // extra's 2.0-1 is newer, but core's older one is the one pacman takes.
                         group("AVG-8", "shadowed", "Fixed", "Medium", "1.0-1", "2.0-1") + "]";

TEST(AdvisoriesCommand, InstalledPackagesAndWhetherTheUpgradeFixesThem) {
    auto root = fixture_dir() / "queries";
    TempDir site;
    write_text(site.path() / "all.json", LIST);
    HttpServer server(site.path());
    auto response = run_json(root, {"advisories", "--url", server.url("/all.json")});
    EXPECT_EQ(response["groups"], 8);
    // Of the eight groups three drop out: newerpkg and localonly do not count as affected, and
    // notinstalled is absent from the system. The severities of the other five add up to the
    // counts below.
    EXPECT_EQ(response["total"], 5);
    EXPECT_EQ(response["counts"].dump(),
              R"({"critical":1,"high":1,"medium":2,"low":1,"unknown":0})");
    EXPECT_EQ(response["warnings"], json::array());
    std::vector<std::string> ours;
    for (const auto& p : response["packages"]) {
        // Each package is flattened into one line of text, so that a mismatch in order, severity,
        // fix or verdict shows up in a single readable comparison.
        ours.push_back(
            p["name"].get<std::string>() + " " + p["severity"].get<std::string>() + " fixed " +
            (p["fixed_version"].is_null() ? "-" : p["fixed_version"].get<std::string>()) +
            (p["upgrade_fixes"] ? " upgrade fixes" : " upgrade does not fix"));
    }
    // The order is part of the check: highest severity first, then by name, which puts samepkg
    // before shadowed. A package without a fixed version can never be fixed by its upgrade.
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "epochpkg critical fixed 1:1.1-1 upgrade does not fix",
                        "relpkg high fixed 1.0-2 upgrade fixes",
                        "samepkg medium fixed - upgrade does not fix",
                        "shadowed medium fixed 2.0-1 upgrade does not fix",
                        "rcpkg low fixed 1.0-1 upgrade fixes",
                    }));
    // Index 1 is relpkg, as the only critical package sorts before it. Comparing the dumped text
    // pins the order of the keys and the exact set of them, not just the values.
    EXPECT_EQ(response["packages"][1].dump(),
              R"({"name":"relpkg","installed_version":"1.0-1","severity":"high",)"
              R"("groups":["AVG-1"],"issues":["CVE-1"],"types":["unknown"],)"
              R"("fixed_version":"1.0-2","upgrade_version":"1.0-2","upgrade_fixes":true})");

    // The oracle: the installed versions pacman -Q lists and the upgrades of pacman -Qu.
    std::map<std::string, std::string> installed;
    std::map<std::string, std::string> upgrades;
    for (const auto& line : pacman_lines(root, {"-Q"}))
        installed[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    // A line such as "relpkg 1.0-1 -> 1.0-2" has the new version after its last space, hence rfind
    // here where -Q needs only the first space.
    for (const auto& line : pacman_lines(root, {"-Qu"}))
        upgrades[line.substr(0, line.find(' '))] = line.substr(line.rfind(' ') + 1);
    for (const auto& p : response["packages"]) {
        std::string name = p["name"];
        SCOPED_TRACE(name);
        EXPECT_EQ(p["installed_version"], installed.at(name));
        // A package with no pending upgrade must carry an explicit null. Both branches are wrapped
        // in json to give the conditional one type.
        EXPECT_EQ(p["upgrade_version"],
                  upgrades.contains(name) ? json(upgrades.at(name)) : json(nullptr));
    }

    // The setting, and a system whose repositories cannot all be read.
    auto broken = run_json(fixture_dir() / "queries-broken", {"advisories"},
                           {"TESSERA_ADVISORIES_URL=" + server.url("/all.json")});
    // Unreadable repositories cost only warnings: the installed packages are still matched, so the
    // total stays at 5.
    EXPECT_EQ(broken["total"], 5);
    ASSERT_EQ(broken["warnings"].size(), 2u);
    EXPECT_EQ(broken["warnings"][0], "database file for 'missing' does not exist");
}

TEST(AdvisoriesCommand, FailuresOfTheList) {
    auto root = fixture_dir() / "queries";
    TempDir site;
    write_text(site.path() / "bad.json",
               R"([{"name":"AVG-1","packages":["relpkg"],"status":"Fixed","severity":"High",)"
               R"("affected":"1.0-1","fixed":102}])");
    HttpServer server(site.path());
    // Each entry pairs a path on the server with the complete error output, outermost message
    // first and one line for each cause. The limit in the /huge case is 64 * 1024 * 1024 bytes.
    const std::vector<std::pair<std::string, std::vector<std::string>>> failures = {
        {"/status/404",
         {"error: Failed to fetch advisories from " + server.url("/status/404"),
          "caused by: HTTP 404"}},
        {"/redirect-file",
         {"error: Failed to fetch advisories from " + server.url("/redirect-file"),
          "caused by: Protocol \"file\" not supported or disabled in libcurl"}},
        {"/huge",
         {"error: Failed to fetch advisories from " + server.url("/huge"),
          "caused by: Response body larger than 67108864 bytes"}},
        {"/bad.json",
         {"error: Failed to parse advisories from " + server.url("/bad.json"),
          "caused by: Invalid advisory group AVG-1",
          "caused by: invalid type: integer `102`, expected a string for `fixed`"}},
    };
    for (const auto& [path, lines] : failures) {
        SCOPED_TRACE(path);
        auto result = run_in(root, {"advisories", "--url", server.url(path)});
        EXPECT_EQ(result.exit_code, 1);
        // A failed run must leave standard output empty, so that a caller parsing it never meets
        // half an answer.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err), lines);
    }
    // The one-second timeout keeps the test short.
    auto stalled = run_in(root, {"advisories", "--url", server.url("/stall"), "--timeout", "1"});
    EXPECT_EQ(stalled.exit_code, 1);
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(stalled.err.find("imed out"), std::string::npos) << stalled.err;
    // A saved copy: the caller's path, read before libalpm is opened.
    auto saved = run_in(root, {"advisories", "--file", (site.path() / "bad.json").string()});
    // Only the first line is compared, as the causes are covered above. The message names the
    // local path where a fetched list has its URL.
    EXPECT_EQ(lines_of(saved.err).at(0),
              "error: Failed to parse advisories from " + (site.path() / "bad.json").string());
}

}  // namespace
}  // namespace tessera::test

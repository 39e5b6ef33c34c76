/*
 * Runs the backend's list-installed command on fixture systems and checks the packages, counts,
 * repositories and warnings in its JSON answer, and the error for an unknown repository. Most
 * checks go through run_json; run_in serves where the command has to fail. The expected values
 * describe the eight packages of the system fixture, so a change to that fixture has to be carried
 * into them, while the oracle test asks pacman about the same root instead. A second fixture
 * covers a repository database that is refused.
 */
#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"

namespace tessera::test {
namespace {

using Names = std::vector<std::string>;

// The fixture itself and not a copy, so a test that needs to alter files has to copy the tree
// first.
std::string system_root() { return (fixture_dir() / "system").string(); }

// Keeps the order of the answer, which the sorting and paging checks rely on. The response is
// const, so it must have a "packages" key: operator[] does not add a missing one here.
Names names_of(const json& response) {
    Names names;
    for (const auto& package : response["packages"]) names.push_back(package["name"]);
    return names;
}

Names names_where(const std::string& root, const std::vector<std::string>& args) {
    // The default page of 50 would cut a longer list short and make a comparison with pacman's
    // full set fail.
    std::vector<std::string> full{"list-installed", "--limit", "1000"};
    full.insert(full.end(), args.begin(), args.end());
    return names_of(run_json(root, full));
}

struct ListCase {
    std::vector<std::string> args;
    Names names;
    uint64_t total;
    // This count and the next are taken after --repo and --search but before --filter. "extra"
    // holds bigpkg, nodesc and unicode, so with --filter explicit the total is 1, yet the counts
    // stay 1 and 2.
    uint64_t total_explicit;
    uint64_t total_dependency;
};

TEST(ListInstalled, FiltersSortsAndPages) {
    // The database order is also the order by name here, so a case that expects this list cannot
    // tell an unsorted answer from one sorted by name.
    const Names all{"badutf",    "bash",   "bigpkg", "glibc",
                    "localtool", "nodesc", "shared", "unicode"};
    // Sorting by reason puts the four explicit packages before the four dependencies, by name
    // within each group. A search covers the description as well as the name: "ÜNÏCÖDÉ" matches
    // only the description of unicode.
    const std::vector<ListCase> cases = {
        {{}, all, 8, 4, 4},
        {{"--sort-by", "name", "--sort-dir", "desc"},
         {"unicode", "shared", "nodesc", "localtool", "glibc", "bigpkg", "bash", "badutf"},
         8,
         4,
         4},
        // Ties on size fall back to the name; descending reverses both.
        {{"--sort-by", "size"},
         {"badutf", "nodesc", "shared", "unicode", "localtool", "bash", "glibc", "bigpkg"},
         8,
         4,
         4},
        {{"--sort-by", "size", "--sort-dir", "desc"},
         {"bigpkg", "glibc", "bash", "localtool", "unicode", "shared", "nodesc", "badutf"},
         8,
         4,
         4},
        {{"--sort-by", "reason"},
         {"bash", "localtool", "shared", "unicode", "badutf", "bigpkg", "glibc", "nodesc"},
         8,
         4,
         4},
        // Only the exact words count; anything else keeps the database order.
        {{"--sort-by", "Size"}, all, 8, 4, 4},
        {{"--sort-by", "name", "--sort-dir", "DESC"}, all, 8, 4, 4},
        {{"--filter", "explicit"}, {"bash", "localtool", "shared", "unicode"}, 4, 4, 4},
        {{"--filter", "dependency"}, {"badutf", "bigpkg", "glibc", "nodesc"}, 4, 4, 4},
        {{"--filter", "Explicit"}, all, 8, 4, 4},
        {{"--repo", "user"}, {"badutf", "localtool"}, 2, 1, 1},
        {{"--repo", "core"}, {"bash", "glibc", "shared"}, 3, 2, 1},
        {{"--repo", "empty"}, {}, 0, 0, 0},
        {{"--search", "GNU"}, {"bash", "glibc"}, 2, 1, 1},
        {{"--search", "ÜNÏCÖDÉ"}, {"unicode"}, 1, 1, 0},
        {{"--search", "STRAẞE"}, {"unicode"}, 1, 1, 0},  // capital sharp s lowers to ß
        {{"--search", "built"}, {"localtool"}, 1, 1, 0},
        {{"--search", "SHAR"}, {"shared"}, 1, 1, 0},
        {{"--search", ""}, all, 8, 4, 4},
        {{"--search", "no such text"}, {}, 0, 0, 0},
        // The counts ignore the reason filter, so the page can show both.
        {{"--search", "gnu", "--filter", "dependency"}, {"glibc"}, 1, 1, 1},
        {{"--repo", "extra", "--filter", "explicit", "--sort-by", "size"}, {"unicode"}, 1, 1, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"list-installed"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto response = run_json(system_root(), args);
        EXPECT_EQ(names_of(response), c.names);
        EXPECT_EQ(response["total"], c.total);
        EXPECT_EQ(response["total_explicit"], c.total_explicit);
        EXPECT_EQ(response["total_dependency"], c.total_dependency);
        // Gathered before the filters, sorted, "user" for the foreign packages.
        EXPECT_EQ(response["repositories"], json({"core", "extra", "user"}));
        // The never-synced repository is named, since it could hide packages.
        EXPECT_EQ(response["warnings"], json({"database file for 'empty' does not exist"}));
    }
}

TEST(ListInstalled, PagesOfTheSortedList) {
    // Offset 2 skips badutf and bash, and limit 3 then takes the next three. An offset at or past
    // the end gives an empty page and no error, and a limit of 0 means no packages, not no limit.
    // The total stays 8 throughout.
    const std::vector<std::tuple<std::string, std::string, Names>> cases = {
        {"2", "3", {"bigpkg", "glibc", "localtool"}},
        {"6", "50", {"shared", "unicode"}},
        {"8", "50", {}},
        {"1000", "50", {}},
        {"0", "0", {}},
    };
    for (const auto& [offset, limit, names] : cases) {
        SCOPED_TRACE("offset " + offset + " limit " + limit);
        auto response = run_json(system_root(), {"list-installed", "--sort-by", "name", "--offset",
                                                 offset, "--limit", limit});
        EXPECT_EQ(names_of(response), names);
        EXPECT_EQ(response["total"], 8);
    }
    // The default page is 50 long.
    EXPECT_EQ(names_of(run_json(system_root(), {"list-installed"})).size(), 8u);
}

TEST(ListInstalled, RecordsCarryEveryField) {
    auto response = run_json(system_root(), {"list-installed"});
    std::map<std::string, json> by_name;
    for (const auto& package : response["packages"]) by_name[package["name"]] = package;

    const auto& nodesc = by_name.at("nodesc");
    // The first 60 characters, cut in the middle of a key, fix the order of the keys, which
    // looking them up by name would not show, and require a missing description to be written as
    // null and not left out.
    EXPECT_EQ(nodesc.dump().substr(0, 60),
              R"({"name":"nodesc","version":"1.0-1","description":null,"insta)");
    EXPECT_EQ(nodesc["reason"], "dependency");
    EXPECT_EQ(nodesc["repository"], "extra");
    EXPECT_GT(nodesc["install_date"].get<int64_t>(), 1'700'000'000);

    // Above 4,294,967,295, so a size held in 32 bits anywhere on the way would come out wrong.
    EXPECT_EQ(by_name.at("bigpkg")["installed_size"], 5'000'000'000);
    EXPECT_EQ(by_name.at("shared")["repository"], "core");  // the first repository that has it
    EXPECT_EQ(by_name.at("shared")["version"], "1.0-1");
    // The record of a foreign package has null; "user" is the name that --repo and the
    // repositories list use for it.
    EXPECT_EQ(by_name.at("localtool")["repository"], nullptr);
    EXPECT_EQ(by_name.at("bash")["reason"], "explicit");
    EXPECT_EQ(by_name.at("unicode")["description"], "Ünïcödé ÆSIR tool for the Straße");
    // Invalid UTF-8 from the database is written with U+FFFD, not refused.
    EXPECT_EQ(by_name.at("badutf")["description"], "Broken \uFFFD\uFFFD text");
}

TEST(ListInstalled, InvalidRepositoryNamesTheValidOnes) {
    // Case counts, and an empty name is refused although an empty --search means no filter.
    // "empty" is a valid name even though none of the packages belong to it.
    for (const std::string repo : {"Core", "", "community"}) {
        SCOPED_TRACE("repo '" + repo + "'");
        auto result = run_in(system_root(), {"list-installed", "--repo", repo, "--search", "x",
                                             "--filter", "explicit"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        // The valid names sorted, "user" (the foreign packages) among them.
        EXPECT_EQ(lines_of(result.err),
                  std::vector<std::string>{"error: Invalid repository '" + repo +
                                           "'. Valid repositories: core, empty, extra, user"});
    }
}

TEST(ListInstalledOracle, AgreesWithPacman) {
    for (const auto& root : {system_root(), (fixture_dir() / "sigrequired").string()}) {
        SCOPED_TRACE(root);
        auto explicit_names = names_where(root, {"--filter", "explicit"});
        auto dependency_names = names_where(root, {"--filter", "dependency"});
        // Compared as sets, since the order of pacman's output is not what is tested.
        EXPECT_EQ(std::set(explicit_names.begin(), explicit_names.end()),
                  pacman_set(root, {"-Qeq"}));
        EXPECT_EQ(std::set(dependency_names.begin(), dependency_names.end()),
                  pacman_set(root, {"-Qdq"}));
    }
    auto foreign = names_where(system_root(), {"--repo", "user"});
    EXPECT_EQ(std::set(foreign.begin(), foreign.end()), pacman_set(system_root(), {"-Qmq"}));

    auto response = run_json(system_root(), {"list-installed"});
    Names names;
    for (const auto& package : response["packages"]) names.push_back(package["name"]);
    auto first_repos = pacman_first_repos(system_root(), names);
    for (const auto& package : response["packages"]) {
        auto found = first_repos.find(package["name"]);
        // A name absent from the map is in no repository pacman knows of, and its record must then
        // say null.
        if (found == first_repos.end()) {
            EXPECT_EQ(package["repository"], nullptr) << package;
        } else {
            EXPECT_EQ(package["repository"], found->second) << package;
        }
    }
}

TEST(ListInstalled, RefusesADatabaseWhoseSignatureIsRequiredAndMissing) {
    // pacman refuses core here ("missing required signature"); so do we, and
    // its packages then belong to the next repository that holds them, or none.
    auto response = run_json((fixture_dir() / "sigrequired").string(), {"list-installed"});
    std::map<std::string, json> repos;
    for (const auto& package : response["packages"]) repos[package["name"]] = package["repository"];
    // With core refused, shared falls to extra and bash to no repository. That makes bash foreign,
    // so "core" is gone from the repositories below while "user" is there.
    EXPECT_EQ(repos.at("shared"), "extra");
    EXPECT_EQ(repos.at("bash"), nullptr);
    EXPECT_EQ(response["repositories"], json({"extra", "user"}));
    EXPECT_EQ(response["warnings"],
              json({"database 'core' is not valid (invalid or corrupted database (PGP signature))",
                    "database file for 'empty' does not exist"}));
}

}  // namespace
}  // namespace tessera::test

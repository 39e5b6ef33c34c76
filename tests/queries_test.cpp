#include <gtest/gtest.h>

#include <algorithm>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

using Names = std::vector<std::string>;

std::string queries_root() { return (fixture_dir() / "queries").string(); }

Names strings_of(const json& list) {
    Names out;
    for (const auto& item : list) out.push_back(item);
    return out;
}

const std::vector<std::string>& field(const PacmanInfo& info, const std::string& key) {
    static const std::vector<std::string> none;
    auto found = info.find(key);
    return found != info.end() ? found->second : none;
}

json optional_field(const PacmanInfo& info, const std::string& key) {
    const auto& values = field(info, key);
    return values.empty() ? json(nullptr) : json(values.front());
}

// Our details record against one block of pacman -Qi or -Si.
void expect_details_match(const json& ours, const PacmanInfo& pacman) {
    SCOPED_TRACE(ours.value("name", std::string("?")));
    EXPECT_EQ(ours["name"], field(pacman, "Name").at(0));
    EXPECT_EQ(ours["version"], field(pacman, "Version").at(0));
    EXPECT_EQ(ours["description"], optional_field(pacman, "Description"));
    EXPECT_EQ(ours["url"], optional_field(pacman, "URL"));
    EXPECT_EQ(ours["architecture"], optional_field(pacman, "Architecture"));
    EXPECT_EQ(ours["packager"], optional_field(pacman, "Packager"));
    EXPECT_EQ(strings_of(ours["licenses"]), field(pacman, "Licenses"));
    EXPECT_EQ(strings_of(ours["groups"]), field(pacman, "Groups"));
    EXPECT_EQ(strings_of(ours["provides"]), field(pacman, "Provides"));
    EXPECT_EQ(strings_of(ours["depends"]), field(pacman, "Depends On"));
    Names optdepends;
    for (auto text : field(pacman, "Optional Deps")) {
        if (auto mark = text.find(" [installed]"); mark != std::string::npos) text.erase(mark);
        optdepends.push_back(text);
    }
    EXPECT_EQ(strings_of(ours["optdepends"]), optdepends);
    EXPECT_EQ(strings_of(ours["conflicts"]), field(pacman, "Conflicts With"));
    EXPECT_EQ(strings_of(ours["replaces"]), field(pacman, "Replaces"));
    bool installed = ours.contains("reason");
    EXPECT_EQ(
        pacman_size(ours["installed_size"], installed ? "" : field(pacman, "Download Size").at(0)),
        field(pacman, "Installed Size").at(0));
    EXPECT_EQ(pacman_date(ours["build_date"]), field(pacman, "Build Date").at(0));
    if (installed) {
        EXPECT_EQ(pacman_date(ours["install_date"]), field(pacman, "Install Date").at(0));
        EXPECT_EQ(ours["reason"] == "explicit" ? "Explicitly installed"
                                               : "Installed as a dependency for another package",
                  field(pacman, "Install Reason").at(0));
        EXPECT_EQ(strings_of(ours["validation"]), field(pacman, "Validated By"));
        EXPECT_EQ(strings_of(ours["required_by"]), field(pacman, "Required By"));
        EXPECT_EQ(strings_of(ours["optional_for"]), field(pacman, "Optional For"));
    } else {
        EXPECT_EQ(ours["repository"], field(pacman, "Repository").at(0));
        EXPECT_EQ(pacman_size(ours["download_size"]), field(pacman, "Download Size").at(0));
    }
}

TEST(CheckUpdates, AgreesWithPacmanOnLibalpmVersionOrder) {
    auto response = run_json(queries_root(), {"check-updates"});
    // Local database order; only the first repository holding a name decides:
    // "shadowed" is newer in extra but core holds an older one, "newerpkg"
    // and "alphapkg" are newer installed, "textcmp" 1.10 beats 1.9.
    Names expected{"epochpkg 2.0-1 -> 1:1.0-1 core", "laterrepo 1.0-1 -> 1.1-1 extra",
                   "rcpkg 1.0rc1-1 -> 1.0-1 extra", "relpkg 1.0-1 -> 1.0-2 core"};
    Names ours;
    std::set<std::string> ours_as_pacman;
    for (const auto& u : response["updates"]) {
        std::string line = u["name"].get<std::string>() + " " +
                           u["current_version"].get<std::string>() + " -> " +
                           u["new_version"].get<std::string>();
        ours.push_back(line + " " + u["repository"].get<std::string>());
        ours_as_pacman.insert(line);
        EXPECT_EQ(u["current_size"], 1000);
        EXPECT_EQ(u["new_size"], 1000);
        EXPECT_GT(u["download_size"].get<int64_t>(), 0);
    }
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(ours_as_pacman, pacman_set(queries_root(), {"-Qu"}));
    EXPECT_EQ(response["warnings"], json::array());
}

TEST(CheckUpdates, NamesRepositoriesThatCouldHideUpdates) {
    // A never-synced and a damaged repository before extra: pacman warns and
    // errors; we report what the readable ones give, and say which are not.
    auto broken = run_json((fixture_dir() / "queries-broken").string(), {"check-updates"});
    auto whole = run_json(queries_root(), {"check-updates"});
    EXPECT_EQ(broken["updates"], whole["updates"]);
    EXPECT_EQ(broken["warnings"],
              json({"database file for 'missing' does not exist",
                    "could not read database 'broken' (truncated gzip input)"}));

    auto listing =
        run_json((fixture_dir() / "queries-broken").string(), {"list-installed", "--limit", "0"});
    ASSERT_EQ(listing["warnings"].size(), 2u);
    EXPECT_EQ(listing["warnings"][0], "database file for 'missing' does not exist");
    EXPECT_EQ(
        listing["warnings"][1].get<std::string>().rfind("could not read database 'broken' (", 0),
        0u);
}

TEST(CheckUpdates, NothingWithoutSyncDatabases) {
    TempDir dir;
    copy_tree(fixture_dir() / "queries/var", dir.path() / "var");
    write_text(dir.path() / "etc/pacman.conf", "[options]\nArchitecture = auto\n");
    auto response = run_json(dir.path().string(), {"check-updates"});
    EXPECT_EQ(response, json::parse(R"({"updates":[],"warnings":[]})"));
}

TEST(PackageInfo, LocalAgreesWithPacman) {
    auto ours = run_json(queries_root(), {"local-info", "detailed"});
    auto pacman = pacman_info(queries_root(), {"-Qi", "detailed"});
    ASSERT_EQ(pacman.size(), 1u);
    expect_details_match(ours, pacman[0]);
    EXPECT_EQ(ours["repository"], "core");
    EXPECT_EQ(run_json(queries_root(), {"local-info", "localonly"})["repository"], nullptr);
}

TEST(PackageInfo, SyncAgreesWithPacman) {
    auto first = run_json(queries_root(), {"sync-info", "detailed"});
    EXPECT_EQ(first["repository"], "core");
    expect_details_match(first, pacman_info(queries_root(), {"-Si", "core/detailed"}).at(0));
    auto named = run_json(queries_root(), {"sync-info", "detailed", "--repo", "extra"});
    EXPECT_EQ(named["repository"], "extra");
    expect_details_match(named, pacman_info(queries_root(), {"-Si", "extra/detailed"}).at(0));
    // The first repository that holds the name decides, whatever the versions.
    EXPECT_EQ(run_json(queries_root(), {"sync-info", "shadowed"})["version"], "0.9-1");
}

TEST(PackageInfo, NotFound) {
    const std::vector<std::pair<std::vector<std::string>, Names>> cases = {
        {{"local-info", "nothing"},
         {"error: Package 'nothing' is not installed",
          "caused by: could not find or read package"}},
        // Exact names only: a name the package only provides is not it.
        {{"local-info", "detailed-api"},
         {"error: Package 'detailed-api' is not installed",
          "caused by: could not find or read package"}},
        {{"local-info", "Detailed"},
         {"error: Package 'Detailed' is not installed",
          "caused by: could not find or read package"}},
        {{"sync-info", "nothing"},
         {"error: Package 'nothing' was not found in the sync repositories"}},
        // The named repository lacks it, though another holds it.
        {{"sync-info", "relpkg", "--repo", "extra"},
         {"error: Package 'relpkg' was not found in the sync repositories"}},
        {{"sync-info", "relpkg", "--repo", "Core"},
         {"error: Package 'relpkg' was not found in the sync repositories"}},
        {{"sync-info", "localonly"},
         {"error: Package 'localonly' was not found in the sync repositories"}},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_in(queries_root(), args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err), err);
    }
}

TEST(PackageInfo, EveryPackageOfARealSystemAgreesWithPacman) {
    std::string root = TESSERA_TEST_SAMPLE;
    auto blocks = pacman_info(root, {"-Qi"});
    ASSERT_GT(blocks.size(), 150u);
    for (const auto& block : blocks) {
        expect_details_match(run_json(root, {"local-info", field(block, "Name").at(0)}), block);
    }
    for (const std::string name : {"bash", "linux", "zlib", "dialog", "python"}) {
        auto sync = pacman_info(root, {"-Si", name});
        ASSERT_FALSE(sync.empty()) << name;
        expect_details_match(run_json(root, {"sync-info", name}), sync.front());
    }
}

Names names_of(const json& results) {
    Names names;
    for (const auto& r : results) names.push_back(r["name"]);
    return names;
}

TEST(Search, HitsAgreeWithPacman) {
    std::string root = TESSERA_TEST_SAMPLE;
    for (const std::string word :
         {"editor", "compression", "xz", "GNU", "Kernel", "zzzunmatched"}) {
        SCOPED_TRACE(word);
        auto response = run_json(root, {"search", word, "--limit", "100000"});
        auto names = names_of(response["results"]);
        std::set<std::string> ours(names.begin(), names.end());
        // pacman also matches provides and groups: compare only hits it
        // finds through the name or the description.
        std::set<std::string> expected;
        for (const auto& block : pacman_info(root, {"-Si"})) {
            auto lower = [](std::string s) {
                for (auto& c : s)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return s;
            };
            std::string w = lower(word);
            std::string name = field(block, "Name").at(0);
            std::string desc =
                field(block, "Description").empty() ? "" : field(block, "Description")[0];
            if (lower(name).find(w) != std::string::npos ||
                lower(desc).find(w) != std::string::npos) {
                expected.insert(name);
            }
        }
        EXPECT_EQ(ours, expected);
        auto pacman_hits = pacman_set(root, {"-Ssq", word});
        for (const auto& name : ours) EXPECT_TRUE(pacman_hits.contains(name)) << name;
    }
}

TEST(Search, FiltersCountsSortsAndPages) {
    // Every package of both repositories; shadowed and detailed are in both.
    auto all = run_json(queries_root(), {"search", "", "--limit", "1000"});
    EXPECT_EQ(all["total"], 13);
    EXPECT_EQ(all["total_installed"].get<int>() + all["total_not_installed"].get<int>(), 13);
    EXPECT_EQ(all["total_not_installed"], 0);
    EXPECT_EQ(all["repositories"], json({"core", "extra"}));
    for (const auto& r : all["results"])
        EXPECT_EQ(r["installed"], !r["installed_version"].is_null()) << r;
    EXPECT_EQ(run_json(queries_root(), {"search", "TEST PACKAGE SHADOWED"})["total"], 2);

    struct Case {
        std::vector<std::string> args;
        Names names;
        Names repos;
    };
    const std::vector<Case> cases = {
        {{"shadowed"}, {"shadowed", "shadowed"}, {"core", "extra"}},
        {{"ed", "--sort-by", "name"},
         {"detailed", "detailed", "shadowed", "shadowed"},
         {"core", "extra", "core", "extra"}},
        {{"ed", "--sort-by", "name", "--sort-dir", "desc"},
         {"shadowed", "shadowed", "detailed", "detailed"},
         {"extra", "core", "extra", "core"}},
        {{"ed", "--sort-by", "repository", "--sort-dir", "desc"},
         {"shadowed", "detailed", "shadowed", "detailed"},
         {"extra", "extra", "core", "core"}},
        // Unknown keys keep the walk order: each repository's packages by name.
        {{"ed", "--sort-by", "Name"},
         {"detailed", "shadowed", "detailed", "shadowed"},
         {"core", "core", "extra", "extra"}},
        {{"ed", "--offset", "1", "--limit", "2"}, {"shadowed", "detailed"}, {"core", "extra"}},
        {{"ed", "--offset", "4"}, {}, {}},
        {{"ed", "--limit", "0"}, {}, {}},
        {{"ed", "--installed", "false"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args{"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto response = run_json(queries_root(), args);
        EXPECT_EQ(names_of(response["results"]), c.names);
        Names repos;
        for (const auto& r : response["results"]) repos.push_back(r["repository"]);
        EXPECT_EQ(repos, c.repos);
    }
    // Filtered hits still count, and their repositories are still named.
    auto none = run_json(queries_root(), {"search", "ed", "--installed", "false"});
    EXPECT_EQ(none["total"], 0);
    EXPECT_EQ(none["total_installed"], 4);
    EXPECT_EQ(none["repositories"], json({"core", "extra"}));
}

TEST(Search, StatusPutsNotInstalledFirst) {
    auto response = run_json((fixture_dir() / "system").string(),
                             {"search", "", "--sort-by", "status", "--limit", "100"});
    auto names = names_of(response["results"]);
    EXPECT_EQ(names.front(), "notinstalled");
    EXPECT_EQ(response["results"][0]["installed_version"], nullptr);
    auto only_installed =
        run_json((fixture_dir() / "system").string(), {"search", "", "--installed", "true"});
    EXPECT_EQ(only_installed["total"], response["total"].get<int>() - 1);
    EXPECT_EQ(only_installed["total_not_installed"], 1);
    // An installed package whose version differs from the repository's.
    const auto& results = response["results"];
    auto shared = std::find_if(results.begin(), results.end(), [](const json& r) {
        return r["name"] == "shared" && r["repository"] == "extra";
    });
    ASSERT_TRUE(shared != results.end()) << "no row for shared in extra";
    EXPECT_EQ((*shared)["version"], "2.0-1");
    EXPECT_EQ((*shared)["installed_version"], "1.0-1");
}

TEST(Orphans, AgreeWithPacman) {
    auto response = run_json(queries_root(), {"orphans"});
    // Not orphans: met by name, by a versioned dependency, by a provision, as
    // an optional dependency, in a cycle, or depending on itself.
    EXPECT_EQ(names_of(response["orphans"]),
              (Names{"orph-free", "prov-unversioned", "req-versioned-fail"}));
    EXPECT_EQ(response["orphans"][0]["repository"], "extra");
    EXPECT_EQ(response["orphans"][1]["repository"], nullptr);
    EXPECT_EQ(response["total_size"], 3000);

    for (const auto& root :
         {queries_root(), (fixture_dir() / "system").string(), std::string(TESSERA_TEST_SAMPLE)}) {
        SCOPED_TRACE(root);
        auto r = run_json(root, {"orphans"});
        EXPECT_EQ(names_of(r["orphans"]), pacman_lines(root, {"-Qdtq"}));
        int64_t sum = 0;
        for (const auto& o : r["orphans"]) sum += o["installed_size"].get<int64_t>();
        EXPECT_EQ(r["total_size"], sum);
    }
}

TEST(Orphans, NoneOnAnEmptySystem) {
    TempDir dir;
    write_text(dir.path() / "var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    write_text(dir.path() / "etc/pacman.conf", "[options]\n");
    EXPECT_EQ(run_json(dir.path().string(), {"orphans"}),
              json::parse(R"({"orphans":[],"total_size":0})"));
}

}  // namespace
}  // namespace tessera::test

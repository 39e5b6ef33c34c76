/*
 * Runs the backend's read commands on fixture systems and compares their JSON with what pacman
 * prints for the same root. The helpers at the top bring both sides into one form: pacman's info
 * blocks are maps from a label to its values, and the JSON lists become plain string lists. Where
 * pacman has nothing to compare with, such as indexes, paging or warnings, the expected values are
 * written out. The shared fixtures are read in place; a test that changes files works on a copy in
 * a TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string queries_root() { return (fixture_dir() / "queries").string(); }

// Order and duplicates are kept, so comparing two of these lists also compares their order. An
// item that is not a string makes the conversion throw, which fails the test.
Names strings_of(const json& list) {
    Names out;
    for (const auto& item : list) out.push_back(item);
    return out;
}

// Returns a reference, so a label that pacman did not print needs an object that outlives the
// call: the static empty list. Callers that need the label add .at(0), which throws on that empty
// list and fails the test.
const std::vector<std::string>& field(const PacmanInfo& info, const std::string& key) {
    static const std::vector<std::string> none;
    auto found = info.find(key);
    return found != info.end() ? found->second : none;
}

// For labels that may have no value: the backend's record then has to hold null and not an empty
// string. Only the first value is used.
json optional_field(const PacmanInfo& info, const std::string& key) {
    const auto& values = field(info, key);
    return values.empty() ? json(nullptr) : json(values.front());
}

// Our details record against one block of pacman -Qi or -Si.
void expect_details_match(const json& ours, const PacmanInfo& pacman) {
    // The fallback "?" keeps the trace itself from failing on a record without a name.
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
    // Each text is copied because it is cut: pacman marks an optional dependency that is met, the
    // record does not. "foo: for bar [installed]" is compared as "foo: for bar".
    for (auto text : field(pacman, "Optional Deps")) {
        if (auto mark = text.find(" [installed]"); mark != std::string::npos) text.erase(mark);
        optdepends.push_back(text);
    }
    EXPECT_EQ(strings_of(ours["optdepends"]), optdepends);
    EXPECT_EQ(strings_of(ours["conflicts"]), field(pacman, "Conflicts With"));
    EXPECT_EQ(strings_of(ours["replaces"]), field(pacman, "Replaces"));
    // Only a record from local-info has a reason, so its presence tells a -Qi block from a -Si
    // block and picks the fields compared below.
    bool installed = ours.contains("reason");
    EXPECT_EQ(
        pacman_size(ours["installed_size"], installed ? "" : field(pacman, "Download Size").at(0)),
        field(pacman, "Installed Size").at(0));
    EXPECT_EQ(pacman_date(ours["build_date"]), field(pacman, "Build Date").at(0));
    if (installed) {
        EXPECT_EQ(pacman_date(ours["install_date"]), field(pacman, "Install Date").at(0));
        // Any reason other than "explicit" is held against pacman's text for a dependency, so an
        // unknown word passes only for a package that pacman calls a dependency.
        EXPECT_EQ(ours["reason"] == "explicit" ? "Explicitly installed"
                                               : "Installed as a dependency for another package",
                  field(pacman, "Install Reason").at(0));
        EXPECT_EQ(strings_of(ours["validation"]), field(pacman, "Validated By"));
        EXPECT_EQ(strings_of(ours["required_by"]), field(pacman, "Required By"));
        EXPECT_EQ(strings_of(ours["optional_for"]), field(pacman, "Optional For"));
    } else {
        // Compared for sync records only; the tests of local-info check the repository of an
        // installed package on their own.
        EXPECT_EQ(ours["repository"], field(pacman, "Repository").at(0));
        EXPECT_EQ(pacman_size(ours["download_size"]), field(pacman, "Download Size").at(0));
    }
}

// Each expected update rests on another rule of version order: an epoch outranks everything
// (1:1.0-1 is newer than 2.0-1), a release candidate is older than its release (1.0rc1 before
// 1.0), and with equal versions the package release decides (1.0-1 before 1.0-2).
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
        // Built in the form of a pacman -Qu line, "name old -> new". The repository is added only
        // to the copy for the literal list, since pacman does not print it there.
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
    // A set, so this checks which updates there are and their versions; the comparison above
    // checks their order.
    EXPECT_EQ(ours_as_pacman, pacman_set(queries_root(), {"-Qu"}));
    EXPECT_EQ(response["warnings"], json::array());
}

TEST(CheckUpdates, NamesRepositoriesThatCouldHideUpdates) {
    // A never-synced and a damaged repository before extra: pacman warns and
    // errors; we report what the readable ones give, and say which are not.
    auto broken = run_json((fixture_dir() / "queries-broken").string(), {"check-updates"});
    // The same command on the system whose repositories are all readable. Equal updates show that
    // the two unreadable ones neither hide nor change what core and extra offer.
    auto whole = run_json(queries_root(), {"check-updates"});
    EXPECT_EQ(broken["updates"], whole["updates"]);
    EXPECT_EQ(broken["warnings"],
              json({"database file for 'missing' does not exist",
                    "could not read database 'broken' (truncated gzip input)"}));

    // The warnings have to come even with a page of no rows.
    auto listing =
        run_json((fixture_dir() / "queries-broken").string(), {"list-installed", "--limit", "0"});
    ASSERT_EQ(listing["warnings"].size(), 2u);
    EXPECT_EQ(listing["warnings"][0], "database file for 'missing' does not exist");
    // rfind from position 0 can match only at the very start, so a result of 0 means that the text
    // has this prefix. The reason after the bracket is left open here.
    EXPECT_EQ(
        listing["warnings"][1].get<std::string>().rfind("could not read database 'broken' (", 0),
        0u);
}

TEST(ReadCommands, NameTheRepositoriesTheyCouldNotRead) {
    const std::string broken = (fixture_dir() / "queries-broken").string();
    const json warnings = {"database file for 'missing' does not exist",
                           "could not read database 'broken' (truncated gzip input)"};
    // pacman -Ss warns of the same repositories, in the same order.
    auto pacman = lines_of(run_pacman(broken, {"-Ss", "shadowed"}, {"LC_ALL=C"}).err);
    // Stops the test here if the count is wrong, because the next lines index into the list.
    ASSERT_EQ(pacman.size(), 2u);
    EXPECT_EQ(pacman[0].rfind("warning: database file for 'missing' does not exist", 0), 0u);
    // pacman names the database's file and the backend the repository, so the wording differs and
    // only the file name with its reason is looked for.
    EXPECT_NE(pacman[1].find("broken.db: truncated gzip input"), std::string::npos);

    auto search = run_json(broken, {"search", "shadowed"});
    // One row each from core and extra: the unreadable repositories cost warnings, not hits.
    EXPECT_EQ(search["total"], 2);
    EXPECT_EQ(search["warnings"], warnings);
    EXPECT_EQ(run_json(broken, {"sync-info", "shadowed"})["warnings"], warnings);
    // A null repository beside warnings: not necessarily a foreign package.
    auto local = run_json(broken, {"local-info", "localonly"});
    EXPECT_EQ(local["repository"], nullptr);
    EXPECT_EQ(local["warnings"], warnings);
    // An orphan that no readable repository holds: both were looked at.
    auto orphans = run_json(broken, {"orphans"});
    EXPECT_EQ(orphans["orphans"][1]["repository"], nullptr);
    EXPECT_EQ(orphans["warnings"], warnings);
    // The control for the checks above: the same command on the readable system has an empty list
    // of warnings, not a missing one.
    EXPECT_EQ(run_json(queries_root(), {"orphans"})["warnings"], json::array());
    // Nothing to say on a system whose repositories are all read.
    EXPECT_EQ(run_json(queries_root(), {"search", "shadowed"})["warnings"], json::array());
    EXPECT_EQ(run_json(queries_root(), {"local-info", "localonly"})["warnings"], json::array());
    EXPECT_EQ(run_json(queries_root(), {"sync-info", "shadowed"})["warnings"], json::array());

    // Not found, where it may sit in a repository that could not be read.
    const std::vector<std::pair<std::vector<std::string>, Names>> missing = {
        {{"sync-info", "nothing"},
         {"error: Package 'nothing' was not found in the sync repositories",
          "caused by: it may be in a repository that could not be read: database file for "
          "'missing' does not exist",
          "caused by: it may be in a repository that could not be read: could not read "
          "database 'broken' (truncated gzip input)"}},
        {{"sync-info", "rcpkg", "--repo", "broken"},
         {"error: Package 'rcpkg' was not found in the sync repositories",
          "caused by: it may be in a repository that could not be read: could not read "
          "database 'broken' (truncated gzip input)"}},
        // A readable repository that lacks it says nothing more.
        {{"sync-info", "rcpkg", "--repo", "core"},
         {"error: Package 'rcpkg' was not found in the sync repositories"}},
    };
    // The causes follow the repositories that were searched: without --repo both unreadable ones
    // are named, with --repo broken only that one, with --repo core none. The comparison is of the
    // whole error output, so an additional line fails too.
    for (const auto& [args, err] : missing) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_in(broken, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(lines_of(result.err), err);
    }
}

// "rebuilt" is said of an index once it is written: a write that fails (a
// file-size limit of 0, SIGXFSZ ignored so that write(2) fails) leaves it
// "stale", and the next command writes it.
TEST(Databases, AnIndexIsRebuiltOnlyWhenWritten) {
    TempDir dir;
    auto root = dir.path() / "root";
    copy_tree(queries_root(), root);
    // The copy may bring along an index that an earlier command wrote into the fixture, and the
    // first state would then not be "stale".
    fs::remove_all(root / "var/cache/tessera");
    // Runs the databases command with `shell_first` before it in the same shell and returns the
    // index state of each repository. exec turns that shell into the backend, which thereby
    // inherits the ignored signal and the file-size limit. The backend's path and the root come in
    // as $0 and $1, so neither needs quoting inside the script.
    auto states = [&](const std::string& shell_first) {
        auto result =
            run_process({"sh", "-c", shell_first + "exec \"$0\" --sysroot \"$1\" databases",
                         backend_path(), root.string()});
        // Holds for the run that cannot write as well: a failed index write must not fail the
        // command.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        Names words;
        json response = json::parse(result.out);
        for (const auto& db : response["system"]) words.push_back(db["index"]);
        return words;
    };
    // These three calls depend on their order. The first cannot write and leaves nothing behind,
    // the second finds no index and writes it, the third finds the one just written. Each gives
    // two words, for core and extra.
    EXPECT_EQ(states("trap '' XFSZ; ulimit -f 0; "), (Names{"stale", "stale"}));
    EXPECT_EQ(states(""), (Names{"rebuilt", "rebuilt"}));
    EXPECT_EQ(states(""), (Names{"current", "current"}));
}

TEST(Databases, EachAsLibalpmReadsIt) {
    // Every package count against pacman -Sl, on a missing and a damaged
    // database beside readable ones.
    const fs::path broken = fixture_dir() / "queries-broken";
    auto response = run_json(broken, {"databases"});
    ASSERT_EQ(response["system"].size(), 4u);
    std::vector<std::string> order;
    for (const auto& db : response["system"]) {
        std::string name = db["repository"];
        SCOPED_TRACE(name);
        order.push_back(name);
        // pacman lists nothing for a database it cannot read, so a count above 0 stands for
        // readable. This needs each readable repository in the fixture to hold at least one
        // package.
        auto listed = pacman_lines(broken, {"-Sl", name}).size();
        EXPECT_EQ(db["readable"], listed > 0);
        // An unreadable database has a null count, not 0, which would claim that it is empty.
        EXPECT_EQ(db["packages"], db["readable"] ? json(listed) : json(nullptr));
        EXPECT_EQ(db["file"], (broken / "var/lib/pacman/sync" / (name + ".db")).string());
        EXPECT_EQ(db["signature"], "absent");
        struct stat st {};
        // Size and time depend on the file alone, not on whether it can be read: the damaged
        // database still has both, and only the missing one goes to the else branch.
        if (::stat(db["file"].get<std::string>().c_str(), &st) == 0) {
            EXPECT_EQ(db["size"], st.st_size);
            EXPECT_EQ(db["refreshed_at"], st.st_mtim.tv_sec);
        } else {
            EXPECT_EQ(db["size"], nullptr);
            EXPECT_EQ(db["refreshed_at"], nullptr);
            EXPECT_EQ(db["index"], "none");
        }
    }
    // This order is not alphabetical, so an answer sorted by name would fail.
    EXPECT_EQ(order, (std::vector<std::string>{"core", "missing", "broken", "extra"}));
    EXPECT_EQ(response["system"][1]["warning"], "database file for 'missing' does not exist");
    EXPECT_EQ(response["system"][2]["warning"],
              "could not read database 'broken' (truncated gzip input)");
    // The reasons stand in the entries of the databases themselves, so the response's own list
    // stays empty although two of them cannot be read.
    EXPECT_EQ(response["refreshed"], json::array());
    EXPECT_EQ(response["warnings"], json::array());

    // Signatures: a junk one that libalpm checks, and one it does not.
    TempDir dir;
    // Only var is copied, since the test writes its own pacman.conf with other signature levels.
    copy_tree(fixture_dir() / "queries/var", dir.path() / "var");
    write_text(dir.path() / "etc/pacman.conf",
               "[options]\nArchitecture = auto\nSigLevel = Never\n\n[core]\nSigLevel = "
               "Optional TrustAll\n[extra]\n");
    // Both databases get the same junk signature, and only the level differs. For core, Optional
    // means that a signature is checked if there is one, so the database is invalid; extra has no
    // level of its own and takes Never from the options, so its signature is not looked at.
    write_text(dir.path() / "var/lib/pacman/sync/core.db.sig", "junk");
    write_text(dir.path() / "var/lib/pacman/sync/extra.db.sig", "junk");
    auto signed_dbs = run_json(dir.path(), {"databases"})["system"];
    EXPECT_EQ(signed_dbs[0]["signature"], "invalid");
    EXPECT_EQ(signed_dbs[0]["readable"], false);
    EXPECT_EQ(signed_dbs[0]["warning"],
              "database 'core' is not valid (invalid or corrupted database (PGP signature))");
    EXPECT_EQ(signed_dbs[1]["signature"], "unchecked");
    EXPECT_EQ(signed_dbs[1]["readable"], true);
    // The index: built by the first command, then current; off when asked.
    EXPECT_EQ(signed_dbs[1]["index"], "rebuilt");
    EXPECT_EQ(run_json(dir.path(), {"databases"})["system"][1]["index"], "current");
    EXPECT_EQ(run_json(dir.path(), {"databases"}, {"TESSERA_NO_INDEX=1"})["system"][1]["index"],
              "off");
}

TEST(CheckUpdates, MarksWhatPacmanConfAndTheIgnoreListHoldBack) {
    // pacman -Qu marks "[ignored]" by IgnorePkg, globs included; the
    // backend's ignore list marks the same way.
    TempDir dir;
    copy_tree(fixture_dir() / "queries/var", dir.path() / "var");
    // The glob rel* covers relpkg, and the backend's own list, written next, covers rcpkg. The
    // backend therefore counts two ignored updates, while pacman, which knows only its own
    // configuration, marks one.
    write_text(dir.path() / "etc/pacman.conf",
               "[options]\nArchitecture = auto\nSigLevel = Never\nIgnorePkg = rel*\n\n"
               "[core]\n[extra]\n");
    write_text(dir.path() / "etc/tessera/config.json", R"({"ignored_packages":["rcpkg"]})");
    auto response = run_json(dir.path(), {"check-updates"});
    std::map<std::string, bool> ours;
    for (const auto& u : response["updates"]) ours[u["name"]] = u["ignored"];
    EXPECT_EQ(ours,
              (std::map<std::string, bool>{
                  {"epochpkg", false}, {"laterrepo", false}, {"rcpkg", true}, {"relpkg", true}}));
    EXPECT_EQ(response["total_ignored"], 2);
    // A marked line reads "relpkg 1.0-1 -> 1.0-2 [ignored]"; cutting it at the first blank leaves
    // the name.
    std::set<std::string> marked;
    for (const auto& line : pacman_lines(dir.path(), {"-Qu"})) {
        if (line.ends_with(" [ignored]")) marked.insert(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(marked, (std::set<std::string>{"relpkg"}));
}

// The sync databases are copied with the rest of var, but the configuration names no repository,
// so none of them may be used.
TEST(CheckUpdates, NothingWithoutSyncDatabases) {
    TempDir dir;
    copy_tree(fixture_dir() / "queries/var", dir.path() / "var");
    write_text(dir.path() / "etc/pacman.conf", "[options]\nArchitecture = auto\n");
    auto response = run_json(dir.path().string(), {"check-updates"});
    // The whole object is compared, so an additional or a missing key fails as well; the order of
    // the keys does not matter.
    EXPECT_EQ(response, json::parse(R"({"updates":[],"warnings":[],"source":"system",)"
                                    R"("refreshed_at":null,"total_ignored":0})"));
}

TEST(PackageInfo, LocalAgreesWithPacman) {
    auto ours = run_json(queries_root(), {"local-info", "detailed"});
    auto pacman = pacman_info(queries_root(), {"-Qi", "detailed"});
    ASSERT_EQ(pacman.size(), 1u);
    expect_details_match(ours, pacman[0]);
    EXPECT_EQ(ours["repository"], "core");
    // A package that is installed but in no repository has a null repository; this system's
    // repositories are all readable, so null is certain here.
    EXPECT_EQ(run_json(queries_root(), {"local-info", "localonly"})["repository"], nullptr);
}

// Who requires an installed package, against pacman -Qi on every package of
// a copy of the queries system whose descs were given more dependencies:
// met by name or by a provision, with and without versions, by several
// packages, and optional ones.
TEST(PackageInfo, RequiredByAndOptionalForAgreeWithPacman) {
    TempDir dir;
    auto root = dir.path() / "root";
    copy_tree(queries_root(), root);
    fs::remove_all(root / "var/cache/tessera");
    auto local = root / "var/lib/pacman/local";
    // Adds sections to the end of a package's desc in the local database. Each section is closed
    // by a blank line, which is how libalpm finds its end, so the texts passed in must end with
    // one.
    auto append = [&](const std::string& entry, const std::string& text) {
        write_text(local / entry / "desc", read_text(local / entry / "desc") + text);
    };
    // Three kinds of dependency in one package: a provision with a version bound, a provision
    // without one, and a plain name. The optional ones pair an exact version that is met with a
    // bound that is not, since 1.0 is not below 1.0.
    append("explicit-unreq-1.0-1",
           "%DEPENDS%\nvirtual-thing>=0.5\nvirt2\nreq-by-name\n\n"
           "%OPTDEPENDS%\nreq-versioned-fail=1.5-1: the exact version\n"
           "virtual-thing<1.0: not met by its =1.0\n\n");
    // One dependency that is not met and one that is: req-by-name is older than 2, so orph-free
    // must be missing from its list below, while prov-target=1.0-1 matches by name and exact
    // version.
    append("orph-free-1.0-1", "%DEPENDS%\nreq-by-name>=2\nprov-target=1.0-1\n\n");

    auto blocks = pacman_info(root.string(), {"-Qi"});
    // Without a lower bound, an empty answer from pacman would let the loop below pass with
    // nothing checked.
    ASSERT_GT(blocks.size(), 20u);
    for (const auto& block : blocks)
        expect_details_match(run_json(root, {"local-info", field(block, "Name").at(0)}), block);

    // The loop above proves agreement with pacman; these rows pin the results themselves, so that
    // the added dependencies are known to have had their effect. A package that depends on itself
    // is in its own list.
    const std::vector<std::tuple<std::string, Names, Names>> cases = {
        {"req-by-name", {"app", "explicit-unreq"}, {}},
        {"prov-target", {"app", "explicit-unreq", "orph-free"}, {}},
        {"prov-unversioned", {"explicit-unreq"}, {}},
        {"req-versioned-fail", {}, {"explicit-unreq"}},
        {"self-dep", {"self-dep"}, {}},
    };
    for (const auto& [name, required_by, optional_for] : cases) {
        SCOPED_TRACE(name);
        auto ours = run_json(root, {"local-info", name});
        EXPECT_EQ(strings_of(ours["required_by"]), required_by);
        EXPECT_EQ(strings_of(ours["optional_for"]), optional_for);
    }
}

// Both repositories hold "detailed". Without --repo the backend must take the one from core, so
// pacman is asked for core/detailed by its full name and not left to choose.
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

// All of these fail with exit status 1, an empty standard output and the exact lines given: the
// error first, then its causes from the outside in.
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
        // An empty name is refused by the name rule, before libalpm sees it.
        {{"local-info", ""},
         {"error: Invalid package name ''",
          "caused by: a package name is letters, digits and @._+- and does not start with - or "
          "."}},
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

// Runs the backend once for each installed package of the sample system, so fields that the small
// fixtures never fill are compared too.
TEST(PackageInfo, EveryPackageOfARealSystemAgreesWithPacman) {
    std::string root = TESSERA_TEST_SAMPLE;
    auto blocks = pacman_info(root, {"-Qi"});
    ASSERT_GT(blocks.size(), 150u);
    for (const auto& block : blocks) {
        expect_details_match(run_json(root, {"local-info", field(block, "Name").at(0)}), block);
    }
    for (const std::string name : {"bash", "linux", "zlib", "dialog", "python"}) {
        auto sync = pacman_info(root, {"-Si", name});
        // Also guards front() below, which must not be called on an empty list.
        ASSERT_FALSE(sync.empty()) << name;
        expect_details_match(run_json(root, {"sync-info", name}), sync.front());
    }
}

// Keeps order and duplicates, which the tests of sorting and paging rely on; a name held by two
// repositories comes twice.
Names names_of(const json& results) {
    Names names;
    for (const auto& r : results) names.push_back(r["name"]);
    return names;
}

// Checks the hits from two sides: they must equal the names found by a plain search through pacman
// -Si, and each must also be among pacman's own hits. The word "zzzunmatched" covers the empty
// result.
TEST(Search, HitsAgreeWithPacman) {
    std::string root = TESSERA_TEST_SAMPLE;
    for (const std::string word :
         {"editor", "compression", "xz", "GNU", "Kernel", "zzzunmatched"}) {
        SCOPED_TRACE(word);
        // A limit above the number of hits, so that the whole result is on one page and not just
        // its beginning.
        auto response = run_json(root, {"search", word, "--limit", "100000"});
        auto names = names_of(response["results"]);
        std::set<std::string> ours(names.begin(), names.end());
        // pacman also matches provides and groups: compare only hits it
        // finds through the name or the description.
        std::set<std::string> expected;
        for (const auto& block : pacman_info(root, {"-Si"})) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which bytes of UTF-8 descriptions can be where char is signed.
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
        // pacman reads the word as a regular expression. The words here are letters only, so it
        // means the same as a plain substring; a word with a dot or a plus would not.
        auto pacman_hits = pacman_set(root, {"-Ssq", word});
        for (const auto& name : ours) EXPECT_TRUE(pacman_hits.contains(name)) << name;
    }
}

TEST(Search, FiltersCountsSortsAndPages) {
    // Every package of both repositories; shadowed and detailed are in both.
    auto all = run_json(queries_root(), {"search", "", "--limit", "1000"});
    // Counts rows, not names: a package in two repositories counts twice, so 13 rows are 11
    // different names.
    EXPECT_EQ(all["total"], 13);
    EXPECT_EQ(all["total_installed"].get<int>() + all["total_not_installed"].get<int>(), 13);
    EXPECT_EQ(all["total_not_installed"], 0);
    EXPECT_EQ(all["repositories"], json({"core", "extra"}));
    for (const auto& r : all["results"])
        EXPECT_EQ(r["installed"], !r["installed_version"].is_null()) << r;
    // Upper case and blanks in the search text still find both rows, one in each repository.
    EXPECT_EQ(run_json(queries_root(), {"search", "TEST PACKAGE SHADOWED"})["total"], 2);

    struct Case {
        std::vector<std::string> args;
        Names names;
        Names repos;
    };
    // "ed" matches detailed and shadowed in both repositories, four rows in all. A descending sort
    // reverses the whole order, ties included: by name, extra then comes before core. The walk
    // order is detailed, shadowed from core and then the same from extra, so offset 1 with limit 2
    // gives core's shadowed and extra's detailed.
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
    // The total is counted after the filter and the installed count before it: all four hits are
    // installed, so asking for those that are not leaves 0.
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
    // The fixture has a single row that is not installed, so the filter takes exactly one off the
    // total, while the count of such rows stays at 1.
    EXPECT_EQ(only_installed["total"], response["total"].get<int>() - 1);
    EXPECT_EQ(only_installed["total_not_installed"], 1);
    // An installed package whose version differs from the repository's.
    const auto& results = response["results"];
    // Looked up by name and repository together, because the name alone could find a row from
    // another repository.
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
    // Three orphans with an installed size of 1000 each.
    EXPECT_EQ(response["total_size"], 3000);

    for (const auto& root :
         {queries_root(), (fixture_dir() / "system").string(), std::string(TESSERA_TEST_SAMPLE)}) {
        SCOPED_TRACE(root);
        auto r = run_json(root, {"orphans"});
        // Lists and not sets are compared, so the backend has to give the orphans in pacman's
        // order.
        EXPECT_EQ(names_of(r["orphans"]), pacman_lines(root, {"-Qdtq"}));
        // Summed from the rows with 64 bits, as the sizes of a whole system can pass what an int
        // holds.
        int64_t sum = 0;
        for (const auto& o : r["orphans"]) sum += o["installed_size"].get<int64_t>();
        EXPECT_EQ(r["total_size"], sum);
    }
}

TEST(Orphans, NoneOnAnEmptySystem) {
    TempDir dir;
    // Gives libalpm a local database that is valid but holds no package. The configuration has no
    // repository either, so the answer must be empty lists and a size of 0, without an error or a
    // warning.
    write_text(dir.path() / "var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    write_text(dir.path() / "etc/pacman.conf", "[options]\n");
    EXPECT_EQ(run_json(dir.path().string(), {"orphans"}),
              json::parse(R"({"orphans":[],"total_size":0,"warnings":[]})"));
}

}  // namespace
}  // namespace tessera::test

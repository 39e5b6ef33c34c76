/*
 * Runs the backend's owner, files, file-search, refresh-files and verify commands on a small
 * pacman system and holds most answers against those of pacman itself on the same root. Helpers
 * bring both sides into one plain form, a map or a set, so that the comparison is a single
 * equality. Tests that change the system work on a copy in a temporary directory; the others read
 * the shared fixture. Further tests cover what pacman cannot answer for: paging, the search index,
 * error texts and lists that are not regular files.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

using Owners = std::map<std::string, std::vector<std::string>>;  // path -> "name version"

// A copy of the files system that keeps modes, times and links, without the
// indexes other tests built in it.
fs::path copy_of_files(const TempDir& dir) {
    fs::path root = dir.path() / "files";
    // -a matters because verify judges modes, times and link targets, which a plain copy would
    // alter. A fatal assertion cannot be used in a function that returns a value, so a failed copy
    // is only recorded here.
    EXPECT_EQ(
        run_process({"cp", "-a", (fixture_dir() / "files").string(), root.string()}).exit_code, 0);
    // Does nothing when the directory is absent, so it works whether or not another test has built
    // the indexes.
    fs::remove_all(root / "var/cache/tessera");
    return root;
}

// pacman -Qo's answers: "PATH is owned by NAME VERSION" lines.
Owners pacman_owners(const fs::path& root, const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"-Qo"};
    args.insert(args.end(), paths.begin(), paths.end());
    Owners owners;
    // Each owner has a line of its own, so a shared directory gathers several entries under one
    // path. "/usr/x is owned by foo 1.0-1" gives the key "/usr/x" and the value "foo 1.0-1"; 13 is
    // the length of the mark. Lines without the mark are passed over.
    for (const auto& line : lines_of(run_pacman(root, args).out)) {
        auto mark = line.find(" is owned by ");
        if (mark != std::string::npos)
            owners[line.substr(0, mark)].push_back(line.substr(mark + 13));
    }
    return owners;
}

TEST(Owner, AgreesWithPacman) {
    fs::path root = fixture_dir() / "files";
    // A file, a directory two packages share (with and without its final
    // '/'), paths through the link /lib and through "..", a link itself, a
    // directory three own, a missing path, a file no package owns.
    std::vector<std::string> paths = {"/usr/bin/alpha",
                                      "/usr/share/common",
                                      "/usr/share/common/",
                                      "/lib/libalpha.so",
                                      "/usr/bin/../lib/libalpha.so",
                                      "/usr/bin/alpha-link",
                                      "/usr/lib",
                                      "/lib",
                                      "/nowhere/at/all",
                                      "/etc/pacman.conf"};
    Owners expected = pacman_owners(root, paths);
    // Keeps the test from passing on two empty maps, should pacman fail or its wording change.
    ASSERT_GE(expected.size(), 6u);
    // What follows "--" is taken as a path and not as an option.
    std::vector<std::string> args = {"owner", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto response = run_json(root, args);
    // Results are matched to paths by position below, so there must be exactly one for each path
    // asked.
    ASSERT_EQ(response["results"].size(), paths.size());
    Owners ours;
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto& result = response["results"][i];
        EXPECT_EQ(result["path"], paths[i]);
        for (const auto& owner : result["owners"]) {
            // Keyed by the resolved path, because that is the one to compare with what pacman
            // prints. Spellings that resolve alike gather under one key.
            ours[result["resolved"].get<std::string>()].push_back(
                owner["name"].get<std::string>() + " " + owner["version"].get<std::string>());
        }
        // A reason is given exactly when there are no owners.
        EXPECT_EQ(result["owners"].empty(), result["reason"].is_string()) << paths[i];
    }
    // pacman answers each path asked: a path asked twice is listed twice.
    for (auto& [path, names] : ours) {
        // The set also sorts the names, so the order of owners is not compared in this test.
        std::set<std::string> unique(names.begin(), names.end());
        names.assign(unique.begin(), unique.end());
    }
    for (auto& [path, names] : expected) {
        std::set<std::string> unique(names.begin(), names.end());
        names.assign(unique.begin(), unique.end());
    }
    EXPECT_EQ(ours, expected);
    // Results 8 and 9 are "/nowhere/at/all" and "/etc/pacman.conf": one path that does not exist,
    // and one that does but belongs to no package.
    EXPECT_EQ(response["results"][8]["exists"], false);
    EXPECT_EQ(response["results"][9]["reason"], "no package owns it");
}

TEST(Owner, RefusesARelativePath) {
    auto result = run_in(fixture_dir() / "files", {"owner", "usr/bin/alpha"});
    // A wrong argument exits with 2, while a request that fails on its merits, such as a package
    // that is not installed, exits with 1.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("'usr/bin/alpha' is not an absolute path"), std::string::npos);
}

TEST(Files, AgreeWithPacmanAndTellKindsAndBackups) {
    fs::path root = fixture_dir() / "files";
    for (const std::string name : {"alpha", "beta", "filesystem"}) {
        std::vector<std::string> expected;
        // pacman -Ql prints "NAME PATH". Cutting the name and one space leaves the path: for
        // "alpha /usr/" that is 6 characters. The vectors keep the order, so both lists must be
        // sorted alike.
        for (const auto& line : lines_of(run_pacman(root, {"-Ql", name}).out))
            expected.push_back(line.substr(name.size() + 1));
        // The limit is far above the size of these packages, so the whole list comes on one page
        // and can be compared with the total.
        auto response = run_json(root, {"files", name, "--limit", "1000"});
        std::vector<std::string> ours;
        for (const auto& file : response["files"]) ours.push_back(file["path"]);
        EXPECT_EQ(ours, expected) << name;
        EXPECT_EQ(response["total"], expected.size());
    }
    auto alpha = run_json(root, {"files", "alpha", "--limit", "1000"});
    std::map<std::string, std::pair<std::string, bool>> kinds;
    for (const auto& file : alpha["files"])
        kinds[file["path"]] = {file["kind"].get<std::string>(), file["backup"].get<bool>()};
    // Looking up a path that is not listed yields an empty kind, so a missing file fails these
    // comparisons too.
    EXPECT_EQ(kinds["/etc/alpha.conf"], std::pair(std::string("file"), true));
    EXPECT_EQ(kinds["/usr/bin/alpha-link"], std::pair(std::string("link"), false));
    EXPECT_EQ(kinds["/usr/bin/"], std::pair(std::string("directory"), false));

    // Offset 2 with limit 2 gives the entries numbered 2 and 3 of the full list, while the total
    // still counts the whole list.
    auto page = run_json(root, {"files", "alpha", "--offset", "2", "--limit", "2"});
    ASSERT_EQ(page["files"].size(), 2u);
    EXPECT_EQ(page["files"][0], alpha["files"][2]);
    EXPECT_EQ(page["total"], alpha["total"]);

    auto missing = run_in(root, {"files", "gamma"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "error: Package 'gamma' is not installed\n");
}

// pacman -F --machinereadable's answer: repository, name, version, path.
using Hits = std::set<std::tuple<std::string, std::string, std::string, std::string>>;

Hits pacman_hits(const fs::path& root, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--machinereadable"};
    all.insert(all.end(), args.begin(), args.end());
    Hits hits;
    for (const auto& line : lines_of(run_pacman(root, all).out)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // The fields are separated by NUL bytes. Each pass stores the text up to the next NUL and
        // moves past it; the last field has no NUL behind it and is added after the loop.
        for (size_t nul; (nul = line.find('\0', start)) != std::string::npos; start = nul + 1)
            fields.push_back(line.substr(start, nul - start));
        fields.push_back(line.substr(start));
        // pacman prints these paths without a leading '/', the backend with one, so it is added
        // here. Lines that do not split into exactly four fields are no hits.
        if (fields.size() == 4) hits.emplace(fields[0], fields[1], fields[2], "/" + fields[3]);
    }
    return hits;
}

// The backend groups paths under their package; each path becomes a hit of its own, as pacman
// prints them.
Hits our_hits(const json& response) {
    Hits hits;
    for (const auto& result : response["results"]) {
        for (const auto& path : result["paths"])
            hits.emplace(result["repository"], result["name"], result["version"], path);
    }
    return hits;
}

// Each row is pacman's option and one search term, and our_search relies on that shape. The terms
// vary leading and trailing slashes, letter case, names against whole paths, and anchors in
// expressions. The table is built on the first call and shared after that.
const std::vector<std::vector<std::string>>& searches() {
    static const std::vector<std::vector<std::string>> all = {
        {"-F", "alpha"},
        {"-F", "delta"},
        {"-F", "README"},
        {"-F", "usr/bin/alpha"},
        {"-F", "/usr/bin/beta"},
        {"-F", "//usr/share/common/"},
        {"-F", "usr/lib/gamma/"},
        {"-F", "nothing-at-all"},
        {"-F", "readme"},
        {"-Fx", "^ALPHA"},
        {"-Fx", "a$"},
        {"-Fx", "usr/share/.*/"},
        {"-Fx", "^usr/bin/[a-d]"},
        {"-Fx", "(beta|delta)"},
    };
    return all;
}

// Turns a row into the backend's arguments: {"-Fx", "a$"} becomes file-search --limit 1000 --regex
// -- a$. The high limit keeps paging from cutting the answer short.
std::vector<std::string> our_search(const std::vector<std::string>& pacman_args) {
    std::vector<std::string> args = {"file-search", "--limit", "1000"};
    if (pacman_args[0] == "-Fx") args.emplace_back("--regex");
    args.emplace_back("--");
    args.push_back(pacman_args[1]);
    return args;
}

void expect_searches_agree(const fs::path& root, const std::vector<std::string>& env) {
    for (const auto& search : searches()) {
        SCOPED_TRACE(search[0] + " " + search[1]);
        auto response = run_json(root, our_search(search), env);
        EXPECT_EQ(our_hits(response), pacman_hits(root, search));
        // Holds only if the whole answer fitted on one page, without which the comparison with
        // pacman would mean little.
        EXPECT_EQ(response["total"], response["results"].size());
        // A search that had to warn fails here even if its hits agree.
        EXPECT_EQ(response["warnings"], json::array());
    }
}

TEST(FileSearch, AgreesWithPacmanWithAndWithoutTheIndex) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    // This run has to come first: the copy starts without indexes, so the check after it shows
    // that the variable also stops them being written.
    expect_searches_agree(root, {"TESSERA_NO_INDEX=1"});
    EXPECT_FALSE(fs::exists(root / "var/cache/tessera/files"));
    expect_searches_agree(root, {});  // builds the indexes
    EXPECT_TRUE(fs::is_regular_file(root / "var/cache/tessera/files/core.index"));
    expect_searches_agree(root, {});  // reads them

    auto alpha = run_json(root, {"file-search", "alpha"});
    ASSERT_EQ(alpha["results"].size(), 2u);
    EXPECT_EQ(alpha["results"][0]["installed"], true);
    EXPECT_EQ(alpha["results"][0]["installed_version"], "1.0-1");
    EXPECT_EQ(alpha["results"][1]["installed"], false);
    // The offset skips the first of the two results, and the total stays at 2.
    auto page = run_json(root, {"file-search", "alpha", "--offset", "1"});
    EXPECT_EQ(page["results"], json::array({alpha["results"][1]}));
    EXPECT_EQ(page["total"], 2);
}

TEST(FileSearch, StaleDamagedOrUntrustedIndexesAreNotBelieved) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path index = root / "var/cache/tessera/files/core.index";
    std::vector<std::string> news = {"file-search", "NEWS"};
    // This search finds nothing, but it leaves an index of the old database behind, which the next
    // step makes stale.
    EXPECT_EQ(run_json(root, news)["results"], json::array());
    ASSERT_TRUE(fs::exists(index));

    // A refreshed database: gamma 2.0 brings NEWS.
    fs::copy_file(root / "srv/repo/core/core.files", root / "var/lib/pacman/sync/core.files",
                  fs::copy_options::overwrite_existing);
    expect_searches_agree(root, {});
    // Kept as the right answer for the two damaged states below.
    auto found = run_json(root, news);
    ASSERT_EQ(found["results"].size(), 1u);
    EXPECT_EQ(found["results"][0]["version"], "2.0-1");

    // Damaged anywhere (here in its last byte), or writable by others: rebuilt.
    std::string bytes = read_text(index);
    // Flipping one bit makes sure the byte really changes, whatever it was.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    write_text(index, bytes);
    EXPECT_EQ(run_json(root, news), found);
    // The damaged file must have been replaced on disk, not just passed over for this one answer.
    EXPECT_NE(read_text(index), bytes);
    fs::permissions(index, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(run_json(root, news), found);
    // The new file must not take over the loose mode of the one it replaces.
    EXPECT_EQ(fs::status(index).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(FileSearch, NamesARepositoryWithoutFileListsAndABadExpression) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::remove(root / "var/lib/pacman/sync/extra.files");
    // delta's lists were in the removed database. The search still answers from what is left, and
    // a warning tells why the result may be incomplete.
    auto response = run_json(root, {"file-search", "delta"});
    EXPECT_EQ(response["results"], json::array());
    EXPECT_EQ(response["warnings"],
              json::array({"no file lists for 'extra' yet (refresh-files downloads them)"}));

    // The unclosed group cannot be compiled. The error goes to standard error alone, so a reader
    // of standard output never sees half an answer.
    auto bad = run_in(root, {"file-search", "--regex", "("});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "error: Invalid regular expression '('\n");
}

TEST(RefreshFiles, ChangesOnlyTheFilesDatabases) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path sync = root / "var/lib/pacman/sync";
    // Maps each file's path to its contents, so the comparisons below cover every byte.
    auto before = files_under(sync);
    std::string conf = read_text(root / "etc/pacman.conf");
    auto response = run_json(root, {"refresh-files"});
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["changed"], json::array({"core", "extra"}));
    auto after = files_under(sync);
    // The package databases must stay as they were: refreshing them without upgrading would let a
    // later install mix new packages with old ones.
    EXPECT_EQ(after[(sync / "core.db").string()], before[(sync / "core.db").string()]);
    EXPECT_EQ(after[(sync / "extra.db").string()], before[(sync / "extra.db").string()]);
    EXPECT_EQ(after[(sync / "core.files").string()], read_text(root / "srv/repo/core/core.files"));
    EXPECT_EQ(read_text(root / "etc/pacman.conf"), conf);

    // With nothing new to fetch, the same repositories move from "changed" to "unchanged".
    auto again = run_json(root, {"refresh-files"});
    EXPECT_EQ(again["changed"], json::array());
    EXPECT_EQ(again["unchanged"], json::array({"core", "extra"}));
}

// Past the first lists owner reads the rest a batch at a time on threads:
// a file whose owner comes late by name, a directory every package shares,
// and a file owned by none (every list read), as pacman -Qo finds them.
TEST(Owner, AgreesWithPacmanPastTheFirstLists) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path local = root / "var/lib/pacman/local";
    std::string desc = read_text(local / "beta-1.0-1/desc");
    for (int i = 0; i < 700; ++i) {
        // Zero-padding makes the order by name the same as the order by number, so many650 really
        // comes late.
        std::string name = fmt::format("many{:03}", i);
        fs::path entry = local / (name + "-1.0-1");
        std::string text = desc;
        // Searching for "beta" with its newline finds a line ending in the name. Only the 4
        // letters are replaced, so the newline stays.
        text.replace(text.find("beta\n"), 4, name);
        write_text(entry / "desc", text);
        write_text(entry / "files",
                   fmt::format("%FILES%\nusr/\nusr/share/\nusr/share/{}\n\n", name));
    }
    std::vector<std::string> paths = {"/usr/share/many650", "/usr/share/many100", "/usr/share/",
                                      "/usr/share/none"};
    Owners expected = pacman_owners(root, paths);
    ASSERT_EQ(expected["/usr/share/"].size(), 702u);  // alpha, beta and the 700
    std::vector<std::string> args = {"owner", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto response = run_json(root, args);
    // Unlike the first owner test, nothing is sorted or made unique here, so the backend must list
    // the owners in pacman's order even though threads read the lists.
    Owners ours;
    for (const auto& result : response["results"]) {
        for (const auto& owner : result["owners"])
            ours[result["resolved"].get<std::string>()].push_back(
                owner["name"].get<std::string>() + " " + owner["version"].get<std::string>());
    }
    EXPECT_EQ(ours, expected);
    // A path that is missing as well as unowned gets a wording of its own; an existing one gets
    // "no package owns it".
    EXPECT_EQ(response["results"][3]["reason"], "it does not exist and no package owns it");
}

// owner and files read the file lists they need themselves, each looked at
// first: a FIFO in its place (which would block the read for ever) is
// refused, and lists they need not read are left alone.
TEST(Owner, RefusesAFileListThatIsNoRegularFileWhereItReadsOne) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path local = root / "var/lib/pacman/local";
    fs::remove(local / "beta-1.0-1/files");
    // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does so
    // here. A backend that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((local / "beta-1.0-1/files").c_str(), 0644), 0);
    std::vector<std::string> refused = {
        "error: Failed to open the local database in " + local.string(),
        "caused by: beta-1.0-1/files is not a regular file"};
    // "files beta" asks for the bad list directly. "/nowhere" has no owner, so the search for one
    // gets as far as beta's list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"files", "beta"}, {"owner", "/nowhere"}}) {
        auto result = run_in(root, args);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_EQ(lines_of(result.err), refused);
    }
    // alpha's list owns the file and comes first; beta's is never read.
    EXPECT_EQ(run_json(root, {"owner", "/usr/bin/alpha"})["results"][0]["owners"][0]["name"],
              "alpha");
    EXPECT_EQ(run_json(root, {"files", "alpha"})["name"], "alpha");
    // file-search tells whether a package is installed without reading its local file list, so the
    // FIFO does not disturb it.
    EXPECT_EQ(run_json(root, {"file-search", "beta"})["results"][0]["installed"], true);
}

// What pacman -Qk or -Qkk says: each finding as "package|path|reason" (a
// backup file's marked), and each package's summary line.
struct Report {
    // Sets, because the two programs need not report in the same order.
    std::set<std::string> findings;
    std::set<std::string> summaries;
    bool operator==(const Report&) const = default;
};

// pacman's exit code is not looked at, since it also tells of problems found, which these tests
// bring about on purpose.
Report pacman_report(const fs::path& root, const std::string& option) {
    auto result = run_pacman(root, {option});
    Report report;
    // Splits "PACKAGE: PATH (REASON)" at the first ": " and the last " (", so a path may itself
    // contain a bracket. "alpha: /a (Size mismatch)" has them at 5 and 9 and becomes
    // "alpha|/a|Size mismatch". Lines of another shape are dropped.
    auto add = [&report](std::string line, bool backup) {
        auto colon = line.find(": ");
        auto open = line.rfind(" (");
        if (colon == std::string::npos || open == std::string::npos || !line.ends_with(')')) return;
        report.findings.insert(
            line.substr(0, colon) + "|" + line.substr(colon + 2, open - colon - 2) + "|" +
            line.substr(open + 2, line.size() - open - 3) + (backup ? "|backup" : ""));
    };
    // Ordinary findings come on standard error behind "warning: " (9 characters), those about
    // backup files on standard output behind "backup file: " (13).
    for (const auto& line : lines_of(result.err)) {
        if (line.starts_with("warning: ")) add(line.substr(9), false);
    }
    for (const auto& line : lines_of(result.out)) {
        if (line.starts_with("backup file: "))
            add(line.substr(13), true);
        else if (line.find(" total file") != std::string::npos)
            report.summaries.insert(line);
    }
    return report;
}

Report our_report(const json& response) {
    Report report;
    for (const auto& package : response["packages"]) {
        std::string name = package["name"];
        for (const auto& finding : package["findings"]) {
            report.findings.insert(name + "|" + finding["path"].get<std::string>() + "|" +
                                   finding["reason"].get<std::string>() +
                                   (finding["backup"].get<bool>() ? "|backup" : ""));
        }
        uint64_t files = package["files"];
        uint64_t problems = package["problems"];
        bool full = response["full"];
        // Rebuilds pacman's summary line word for word, singular and plural included: 1 file and 2
        // problems under --full give "NAME: 1 total file, 2 altered files".
        report.summaries.insert(
            name + ": " + std::to_string(files) +
            (files == 1 ? " total file, " : " total files, ") + std::to_string(problems) +
            (full ? " altered file" : " missing file") + (problems == 1 ? "" : "s"));
    }
    return report;
}

TEST(Verify, AgreesWithPacmanAfterEachTampering) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    // Both depths are compared after every step, since some changes show only in the full check
    // and the quick one must then stay silent as pacman's does.
    auto expect_agree = [&root](const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(our_report(run_json(root, {"verify"})), pacman_report(root, "-Qk"));
        EXPECT_EQ(our_report(run_json(root, {"verify", "--full"})), pacman_report(root, "-Qkk"));
    };
    expect_agree("untouched");
    // Writing sets a new modification time, so the old one is saved first and put back. Only the
    // checksum can then give the change away.
    auto kept_time = [](const fs::path& path, const std::string& text) {
        auto time = fs::last_write_time(path);
        write_text(path, text);
        fs::last_write_time(path, time);
    };
    // Each tampering in turn, the earlier ones left in place.
    fs::remove(root / "usr/share/common/beta.txt");
    expect_agree("a file deleted");
    kept_time(root / "usr/share/common/alpha.txt", "alpha DATA\n");  // same size
    expect_agree("content changed, size and time kept");
    fs::permissions(root / "usr/bin/alpha", fs::perms(0700));
    expect_agree("mode changed");
    // A link cannot be created over an existing name, so the old one goes first.
    fs::remove(root / "usr/bin/alpha-link");
    fs::create_symlink("beta", root / "usr/bin/alpha-link");
    expect_agree("a link retargeted");
    write_text(root / "etc/alpha.conf", "setting=2 locally\n");
    expect_agree("a backup file edited");
    fs::remove(root / "usr/lib/libalpha.so");
    fs::create_directory(root / "usr/lib/libalpha.so");
    expect_agree("a file become a directory");

    auto response = run_json(root, {"verify", "--full", "alpha"});
    // Naming a package narrows the check to it, so the overall total must equal that one package's
    // count.
    ASSERT_EQ(response["packages"].size(), 1u);
    EXPECT_EQ(response["total_problems"], response["packages"][0]["problems"]);
    auto missing = run_in(root, {"verify", "nothing-installed"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "error: Package 'nothing-installed' is not installed\n");
}

// NoExtract's files are never extracted, so pacman passes over them when
// they are missing (a '!' pattern excepting one again, the last match
// deciding) but judges them as any other when they are there; NoUpgrade
// changes nothing in the check.
TEST(Verify, PassesOverMissingNoExtractFilesAsPacmanDoes) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path conf = root / "etc/pacman.conf";
    std::string text = read_text(conf);
    // Replacing zero characters inserts the text before "[core]". The settings must stand above
    // the repository sections, since they are options and not part of a repository.
    text.replace(text.find("[core]"), 0,
                 "NoExtract = usr/share/common/* !usr/share/common/alpha.txt\n"
                 "NoExtract = usr/bin/beta\nNoUpgrade = usr/bin/alpha\n\n");
    write_text(conf, text);
    // Both patterns match alpha.txt, first the '*' and then the '!' one; the later decides, so its
    // absence counts. beta.txt matches only the '*' pattern.
    fs::remove(root / "usr/share/common/alpha.txt");  // excepted: reported
    fs::remove(root / "usr/bin/beta");
    fs::remove(root / "usr/share/common/beta.txt");
    fs::create_directory(root / "usr/share/common/beta.txt");  // there: judged
    write_text(root / "usr/bin/alpha", "changed\n");
    for (const char* option : {"-Qk", "-Qkk"}) {
        SCOPED_TRACE(option);
        bool full = option == std::string("-Qkk");
        Report pacman = pacman_report(root, option);
        // Makes sure pacman itself judges the directory standing in for beta.txt, so that the
        // equality below really tests that case.
        EXPECT_EQ(pacman.findings.count("beta|/usr/share/common/beta.txt|File type mismatch"), 1u);
        std::vector<std::string> args = {"verify"};
        if (full) args.emplace_back("--full");
        EXPECT_EQ(our_report(run_json(root, args)), pacman);
    }
}

// verify --full reads each package's mtree itself: one that is a FIFO
// fails the command instead of blocking it; verify without it reads none.
TEST(Verify, RefusesAnMtreeThatIsNoRegularFile) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    fs::path local = root / "var/lib/pacman/local";
    // The FIFO takes the place of beta's mtree, so only a run that opens that file can fail.
    fs::remove(local / "beta-1.0-1/mtree");
    ASSERT_EQ(::mkfifo((local / "beta-1.0-1/mtree").c_str(), 0644), 0);
    auto result = run_in(root, {"verify", "--full"});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(
        lines_of(result.err),
        (std::vector<std::string>{"error: Failed to open the local database in " + local.string(),
                                  "caused by: beta-1.0-1/mtree is not a regular file"}));
    // Without --full all three packages are still reported, beta among them.
    EXPECT_EQ(run_json(root, {"verify"})["packages"].size(), 3u);
}

// Read by a user who cannot read one file: pacman cannot checksum it, and
// neither can the backend, which counts it rather than call it intact.
TEST(Verify, CountsAFileItCannotRead) {
    TempDir dir;
    fs::path root = copy_of_files(dir);
    // The temporary directory must be open to others, or the unprivileged user could not reach the
    // files below it.
    fs::permissions(dir.path(), fs::perms(0755));
    // Root reads files whatever their mode, so removing the permissions has an effect only because
    // both programs are run as nobody.
    ASSERT_EQ(::chmod((root / "usr/share/common/alpha.txt").c_str(), 0), 0);
    std::string conf = (root / "etc/pacman.conf").string();
    // pacman is started directly so that runuser can stand in front. Root, database and
    // configuration are all pointed into the copy, and LC_ALL=C keeps the messages untranslated.
    auto pacman =
        run_process({"runuser", "-u", "nobody", "--", "pacman", "--root", root.string(), "--dbpath",
                     (root / "var/lib/pacman").string(), "--config", conf, "-Qkk", "alpha"},
                    {"LC_ALL=C"});
    auto ours = run_process({"runuser", "-u", "nobody", "--", backend_path(), "--sysroot",
                             root.string(), "verify", "--full", "alpha"});
    // A file that cannot be read is a finding, not a failure of the command, so the exit code
    // stays 0.
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    auto response = json::parse(ours.out);
    std::set<std::string> reasons;
    for (const auto& finding : response["packages"][0]["findings"]) {
        EXPECT_EQ(finding["path"], "/usr/share/common/alpha.txt");
        reasons.insert(finding["reason"]);
        // The backend's path leaves out the root while pacman's carries it, so it is put in front
        // again before looking for the same line in pacman's output.
        std::string line = "warning: alpha: " + (root / "usr/share/common/alpha.txt").string() +
                           " (" + finding["reason"].get<std::string>() + ")";
        EXPECT_NE(pacman.err.find(line), std::string::npos) << line << "\n" << pacman.err;
    }
    EXPECT_TRUE(reasons.contains("failed to calculate MD5 checksum"));
    // Problems count files, not findings: the one file counts once however many reasons it has.
    EXPECT_EQ(response["packages"][0]["problems"], 1);
}

}  // namespace
}  // namespace tessera::test

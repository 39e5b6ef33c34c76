/*
 * Checks parse_pacman_conf and apply_defaults in two ways. The first tests use short texts, with
 * Include targets served from a map, and compare fields and error messages with fixed values. The
 * oracle tests write real files, run the pacman-conf program on them and require the same verdict,
 * options, repositories and servers from both readers. In either case parsing comes first, and the
 * defaults are filled in only when it succeeded.
 */
#include "alpm/pacman_conf.hpp"

#include <alpm.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace tessera::alpm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Include targets for the text-only cases, by pattern.
IncludeResolver fake_includes(std::map<std::string, std::string> files) {
    // The resolver takes ownership of the map, as it is called after fake_includes has returned.
    // Patterns are looked up literally, without globbing, and an unknown one is an error instead
    // of an empty list.
    return [files = std::move(files)](
               std::string_view pattern) -> util::Result<std::vector<IncludedFile>> {
        auto found = files.find(std::string(pattern));
        if (found == files.end()) {
            return std::unexpected(
                util::make_error("Failed to read included file " + std::string(pattern),
                                 "No such file or directory"));
        }
        return std::vector<IncludedFile>{{found->first, found->second}};
    };
}

// Runs both steps and hands back the error of whichever fails first. The name "test.conf" is the
// one that the expected messages quote.
util::Result<PacmanConf> parse(const std::string& text,
                               std::map<std::string, std::string> includes = {}) {
    auto conf = parse_pacman_conf(text, "test.conf", fake_includes(std::move(includes)));
    if (conf) {
        if (auto status = apply_defaults(*conf); !status) return std::unexpected(status.error());
    }
    return conf;
}

Strings repo_names(const PacmanConf& conf) {
    Strings names;
    for (const auto& repo : conf.repos) names.push_back(repo.name);
    return names;
}

std::string machine() {
    // The structure starts zeroed, so a failing uname would give an empty text and not stray
    // bytes.
    struct utsname un {};
    ::uname(&un);
    return un.machine;
}

TEST(PacmanConf, ReadsAsPacmanDoes) {
    // Packs many rules into one file. The first value wins for RootDir and DBPath, while CacheDir,
    // IgnorePkg and HoldPkg add up over several lines. Lists split at spaces but not at tabs, a
    // "#" inside a value belongs to it, and an empty IgnorePkg adds nothing. An Include may stand
    // before any section if its file opens one, and [options] may be opened again after the
    // repositories.
    auto conf = parse(
        "# a comment\n"
        "   # an indented comment\n"
        "Include = /top.conf\n"
        "  [options]  \n"
        "RootDir=/first\n"
        "RootDir = /second\n"
        "DBPath = /db#not-a-comment\n"
        "DBPath = /db2\n"
        "CacheDir = /c1/  /c2/\n"
        "CacheDir=/c3/\tstill-c3\n"
        "Architecture = auto\n"
        "IgnorePkg =\n"
        "IgnorePkg = linux  linux-headers\n"
        "HoldPkg = pacman glibc\n"
        "HoldPkg = base*\n"
        "Color\n"
        "[core]\n"
        "Include = /mirrors\n"
        "[extra]\n"
        "Server = https://m/$repo/os/$arch\n"
        "[options]\n"
        "GPGDir = /gpg/\n",
        {{"/top.conf", "[options]\nLogFile = /log\n"},
         {"/mirrors", "Server = https://a/$repo\n# comment\nServer = https://b/$repo\n"}});
    ASSERT_TRUE(conf) << conf.error().message;
    EXPECT_EQ(conf->root_dir, "/first");
    EXPECT_EQ(conf->db_path, "/db#not-a-comment");
    EXPECT_EQ(conf->log_file, "/log");
    EXPECT_EQ(conf->gpg_dir, "/gpg/");
    EXPECT_EQ(conf->cache_dirs, (Strings{"/c1/", "/c2/", "/c3/\tstill-c3"}));
    EXPECT_EQ(conf->architectures, (Strings{machine()}));
    EXPECT_EQ(conf->ignore_pkgs, (Strings{"linux", "linux-headers"}));
    EXPECT_EQ(conf->hold_pkgs, (Strings{"pacman", "glibc", "base*"}));
    EXPECT_EQ(repo_names(*conf), (Strings{"core", "extra"}));
    // The included servers take the name of the section that includes them, so "$repo" becomes
    // "core" here.
    EXPECT_EQ(conf->repos[0].servers, (Strings{"https://a/core", "https://b/core"}));
    // "Architecture = auto" stands for the machine name of the host, so the expected text is
    // computed and not fixed.
    EXPECT_EQ(conf->repos[1].servers, (Strings{"https://m/extra/os/" + machine()}));
}

TEST(PacmanConf, DefaultsFollowRootDir) {
    auto plain = parse("[options]\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->root_dir, "/");
    EXPECT_EQ(plain->db_path, "/var/lib/pacman/");
    EXPECT_EQ(plain->cache_dirs, (Strings{"/var/cache/pacman/pkg/"}));
    EXPECT_EQ(plain->gpg_dir, "/etc/pacman.d/gnupg/");

    auto rooted = parse("[options]\nRootDir = /mnt/\n");
    ASSERT_TRUE(rooted);
    // The default path is appended to RootDir as written: "/mnt/" plus "/var/lib/pacman/" keeps
    // both slashes.
    EXPECT_EQ(rooted->db_path, "/mnt//var/lib/pacman/");
}

TEST(PacmanConf, SectionsOpenedInAnIncludeLastBeyondIt) {
    // The current section carries over the end of an included file: /repos opens [custom], so the
    // Server line after the Include goes there and not to [options]. Servers keep the order in
    // which they are read.
    auto conf = parse("[options]\nInclude = /repos\nServer = https://after\n",
                      {{"/repos", "[custom]\nServer = https://inside\n"}});
    ASSERT_TRUE(conf);
    ASSERT_EQ(repo_names(*conf), (Strings{"custom"}));
    EXPECT_EQ(conf->repos[0].servers, (Strings{"https://inside", "https://after"}));
}

TEST(PacmanConf, MalformedFilesFailWithPacmansWords) {
    // Line numbers count from one. Messages about a whole configuration, such as the missing
    // Architecture or the recursion limit, carry no file or line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DBPath = /x\n",
         "config file test.conf, line 1: All directives must belong to a section."},
        {"[options]\nSigLevel = Sometimes\n",
         "config file test.conf, line 2: invalid value for 'SigLevel' : 'Sometimes'"},
        {"[core]\nSigLevel = Required PackageMaybe\n",
         "config file test.conf, line 2: invalid value for 'SigLevel' : 'PackageMaybe'"},
        {"[core]\nServer\n", "config file test.conf, line 2: directive 'Server' needs a value"},
        {"[options]\nInclude\n",
         "config file test.conf, line 2: directive 'Include' needs a value"},
        {"[core]\nUsage = Sync Everything\n",
         "config file test.conf, line 2: 'Usage' option 'Everything' not recognized"},
        {"[options]\nCleanMethod = KeepAll\n",
         "config file test.conf, line 2: invalid value for 'CleanMethod' : 'KeepAll'"},
        {"[options]\nParallelDownloads = 0\n",
         "config file test.conf, line 2: invalid value for 'ParallelDownloads' : '0'"},
        {"[core]\nServer = https://m/$arch\n",
         "mirror 'https://m/$arch' contains the '$arch' variable, but no 'Architecture' is "
         "defined."},
        {"[options]\nInclude = /missing\n", "Failed to read included file /missing"},
        {"[options]\nInclude = /loop\n", "config parsing exceeded max recursion depth of 10."},
    };
    for (const auto& [text, message] : cases) {
        // Only the case that includes /loop reaches this entry, which includes itself until the
        // depth limit stops it. /missing is left out of the map on purpose, so its lookup fails.
        auto conf = parse(text, {{"/loop", "Include = /loop\n"}});
        ASSERT_FALSE(conf) << text;
        EXPECT_EQ(conf.error().message, message) << text;
    }
}

// pacman-conf's text for a signature level, as it prints it.
Strings siglevel_words(int level) {
    // A repository that uses the default level has no SigLevel in the output of pacman-conf, which
    // the caller treats as an empty list.
    if (level & ALPM_SIG_USE_DEFAULT) return {};
    Strings words;
    // Both halves follow the same rule with their own three bits, Package before Database because
    // the lists are compared in order. "Required DatabaseOptional TrustAll" gives PackageRequired,
    // PackageTrustAll, DatabaseOptional, DatabaseTrustAll.
    for (auto [prefix, on, optional, any] :
         {std::tuple{"Package", ALPM_SIG_PACKAGE, ALPM_SIG_PACKAGE_OPTIONAL,
                     ALPM_SIG_PACKAGE_UNKNOWN_OK},
          std::tuple{"Database", ALPM_SIG_DATABASE, ALPM_SIG_DATABASE_OPTIONAL,
                     ALPM_SIG_DATABASE_UNKNOWN_OK}}) {
        std::string p = prefix;
        if (level & on) {
            words.push_back(p + ((level & optional) ? "Optional" : "Required"));
            words.push_back(p + ((level & any) ? "TrustAll" : "TrustedOnly"));
        } else {
            // With checking off the other two bits are not looked at, and one word replaces the
            // pair.
            words.push_back(p + "Never");
        }
    }
    return words;
}

struct OracleSection {
    // Keyed by directive; a directive printed on several lines, such as Server, collects its
    // values in that order.
    std::map<std::string, Strings> values;
};

// pacman-conf's view of `file`: each section's directives, in order.
std::optional<std::vector<std::pair<std::string, OracleSection>>> pacman_conf_view(
    const fs::path& file) {
    auto result = test::run_process({"pacman-conf", "--config", file.string()});
    // Any non-zero exit is taken as a refusal of the file, and its error text is not compared.
    if (result.exit_code != 0) return std::nullopt;
    std::vector<std::pair<std::string, OracleSection>> sections;
    for (const auto& line : test::lines_of(result.out)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections.emplace_back(line.substr(1, line.size() - 2), OracleSection{});
        } else if (auto eq = line.find(" = "); eq != std::string::npos && !sections.empty()) {
            // Splits at the first " = ", so a later one stays in the value. The 3 skips the
            // separator: "DBPath = /srv/db/" gives "DBPath" and "/srv/db/". Lines without it, such
            // as a bare "Color", are left out.
            sections.back().second.values[line.substr(0, eq)].push_back(line.substr(eq + 3));
        }
    }
    return sections;
}

// Returns whether pacman-conf accepted the file.
bool expect_agrees_with_pacman_conf(const fs::path& file) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // With "/" as the root, Include paths lead to the same files that pacman-conf opens.
    auto ours = parse_pacman_conf(text.str(), file.string(), include_resolver(util::Sysroot{"/"}));
    if (ours) {
        auto status = apply_defaults(*ours);
        // A failure in the defaults counts as a refusal too, since pacman-conf gives one verdict
        // for the whole file.
        if (!status) ours = std::unexpected(status.error());
    }
    auto oracle = pacman_conf_view(file);
    EXPECT_EQ(ours.has_value(), oracle.has_value())
        << (ours ? "pacman-conf refused a file we accept" : ours.error().message);
    // Two refusals agree and raise no failure here, so the caller has to check the returned value
    // to know that the file was accepted.
    if (!ours || !oracle) return oracle.has_value();

    EXPECT_FALSE(oracle->empty());
    // EXPECT does not stop the function, and front() on an empty list would be undefined.
    if (oracle->empty()) return true;
    // Relies on pacman-conf printing [options] first. The at() calls below throw if one of the
    // directives is absent, which fails the test.
    const auto& options = oracle->front().second.values;
    // Single values are wrapped in a list of one, which also catches a directive that pacman-conf
    // prints twice.
    EXPECT_EQ(options.at("RootDir"), Strings{*ours->root_dir});
    EXPECT_EQ(options.at("DBPath"), Strings{*ours->db_path});
    EXPECT_EQ(options.at("CacheDir"), ours->cache_dirs);
    EXPECT_EQ(options.contains("Architecture") ? options.at("Architecture") : Strings{},
              ours->architectures);
    EXPECT_EQ(options.at("SigLevel"), siglevel_words(ours->siglevel));

    Strings oracle_repos;
    // Starts at 1 to pass over [options], so repository i of ours matches section i + 1 of the
    // oracle.
    for (size_t i = 1; i < oracle->size(); ++i) oracle_repos.push_back((*oracle)[i].first);
    EXPECT_EQ(oracle_repos, repo_names(*ours));
    // The loop below pairs the two lists by index, so it may run only when they match in length
    // and order.
    if (oracle_repos != repo_names(*ours)) return true;
    for (size_t i = 0; i < ours->repos.size(); ++i) {
        const auto& values = (*oracle)[i + 1].second.values;
        const auto& repo = ours->repos[i];
        SCOPED_TRACE(repo.name);
        EXPECT_EQ(values.contains("SigLevel") ? values.at("SigLevel") : Strings{},
                  siglevel_words(repo.siglevel));
        EXPECT_EQ(values.contains("Server") ? values.at("Server") : Strings{}, repo.servers);
    }
    return true;
}

TEST(PacmanConfOracle, AgreesOnIncludesGlobsAndOddSpacing) {
    test::TempDir dir;
    auto d = dir.path().string();
    // 20-beta is written before 10-alpha, so finding alpha first shows that the matches are sorted
    // by name and not by creation.
    test::write_text(dir.path() / "repos.d/20-beta.conf",
                     "[beta]\nSigLevel = PackageRequired\nServer = http://b/$repo\n");
    test::write_text(dir.path() / "repos.d/10-alpha.conf", "[alpha]\nSigLevel=Never\n");
    // Does not match "*.conf"; if it were read, an extra repository would show up in the
    // comparison.
    test::write_text(dir.path() / "repos.d/ignored.txt", "[not-included]\n");
    test::write_text(
        dir.path() / "mirrorlist",
        "## mirrors\nServer = https://m1/$repo/os/$arch\n   Server=https://m2/$repo/os/$arch\n");
    test::write_text(dir.path() / "options.conf", "CacheDir = /extra/cache/\n");
    // Mixes tabs, trailing spaces, a repeated DBPath and an indented section header. The same
    // mirrorlist is included from two sections, so its "$repo" has to be expanded for each of
    // them, and the CacheDir from options.conf must follow /c1/ and /c2/.
    test::write_text(dir.path() / "pacman.conf",
                     "#\n"
                     "[options]\n"
                     "\tRootDir\t=\t/mnt/root\t\n"
                     "DBPath = /srv/db/   \n"
                     "DBPath = /ignored/\n"
                     "CacheDir = /c1/  /c2/\n"
                     "Include = " +
                         d +
                         "/options.conf\n"
                         "Architecture = x86_64  i686\n"
                         "SigLevel    = Required DatabaseOptional TrustAll\n"
                         "Color\n"
                         "[core]\n"
                         "Include = " +
                         d +
                         "/mirrorlist\n"
                         "  [extra]  \n"
                         "SigLevel = DatabaseNever\n"
                         "Include = " +
                         d +
                         "/mirrorlist\n"
                         "Include = " +
                         d +
                         "/repos.d/*.conf\n"
                         "[multilib]\n"
                         "Server = file:///local/$repo # kept: only whole lines are comments\n");
    EXPECT_TRUE(expect_agrees_with_pacman_conf(dir.path() / "pacman.conf"));

    test::write_text(dir.path() / "broken.conf", "[options]\nInclude = " + d + "/nothing-*.conf\n");
    // A pattern that matches no file is an error for both readers. The false result says that
    // pacman-conf refused the file, and the check inside the helper that ours did too.
    EXPECT_FALSE(expect_agrees_with_pacman_conf(dir.path() / "broken.conf"));
}

TEST(PacmanConfOracle, AgreesOnRealConfigurationFiles) {
    auto real = test::real_data_dir();
    test::TempDir dir;
    // Their Include lines name /etc/pacman.d: point them at real mirror lists
    // in the test directory, the same for both readers.
    fs::path pacman_d = dir.path() / "etc/pacman.d";
    fs::create_directories(pacman_d);
    fs::copy_file(real / "mirrorlist/2026-03-ranked-plain.mirrorlist", pacman_d / "mirrorlist");
    fs::copy_file(real / "mirrorlist/third-party/chaotic-mirrorlist",
                  pacman_d / "chaotic-mirrorlist");
    fs::copy_file(real / "mirrorlist/third-party/blackarch-mirrorlist",
                  pacman_d / "blackarch-mirrorlist");
    // Not among the real data; a stand-in with one server.
    test::write_text(pacman_d / "archcraft-mirrorlist",
                     "Server = https://mirror.example.org/$repo/$arch\n");
    int accepted = 0;
    // The order of directory entries is unspecified, so the results are only counted.
    for (const auto& entry : fs::directory_iterator(real / "pacmanconf")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string content = text.str();
        for (size_t pos = 0; (pos = content.find("/etc/pacman.d/", pos)) != std::string::npos;) {
            // The 14 is the length of "/etc/pacman.d/".
            content.replace(pos, 14, pacman_d.string() + "/");
            // Moves past the inserted path, which itself ends in "/etc/pacman.d/": searching from
            // the old position would find it again and never finish.
            pos += pacman_d.string().size() + 1;
        }
        auto copy = dir.path() / entry.path().filename();
        test::write_text(copy, content);
        if (expect_agrees_with_pacman_conf(copy)) ++accepted;
    }
    // Files that both readers refuse pass without a failure, so this count makes sure that nine
    // were accepted and compared. It has to change when an accepted sample is added or removed.
    EXPECT_EQ(accepted, 9);
}

}  // namespace
}  // namespace tessera::alpm

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/command_line.hpp"
#include "support/backend.hpp"
#include "support/command_table.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

// The scripts as the build writes them: from the program's completions command.
fs::path write_script(const TempDir& dir, const std::string& shell, const std::string& file) {
    auto result = run_backend({"completions", shell});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    write_text(dir.path() / file, result.out);
    return dir.path() / file;
}

Words words_of(const std::string& out) {
    Words words;
    for (const auto& line : lines_of(out)) words.insert(line.substr(0, line.find('\t')));
    return words;
}

// What bash's completion function offers for the line `words` (the last one
// being completed), as readline would call it.
Words bash_offers(const fs::path& script, const std::vector<std::string>& words) {
    std::vector<std::string> argv{"bash", "-c",
                                  R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
                                     _tessera_backend; ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}")",
                                  "_", script.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return words_of(result.out);
}

// What fish offers for the line `words`, by its own `complete -C`.
Words fish_offers(const fs::path& script, const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    auto result = run_process(
        {"fish", "--no-config", "-c", "source " + script.string() + "; complete -C'" + line + "'"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return words_of(result.out);
}

bool has_shell(const std::string& shell) {
    return run_process({"sh", "-c", "command -v " + shell}).exit_code == 0;
}

Words command_names() {
    Words names;
    for (const auto& command : command_table()) names.insert(command.name);
    return names;
}

// The installed names of the bundled sample system, as list-installed gives them.
Words sample_packages() {
    Words names;
    auto listed = run_json(TESSERA_TEST_SAMPLE, {"list-installed", "--limit", "100000"});
    for (const auto& package : listed["packages"]) names.insert(package["name"].get<std::string>());
    return names;
}

void expect_includes(const Words& offered, const std::vector<std::string>& expected) {
    for (const auto& word : expected) EXPECT_TRUE(offered.contains(word)) << word;
}

// The names the program lists for a completion on the system under `root`.
Words listed_names(const fs::path& root, const std::string& list) {
    auto result = run_in(root, {"names", list});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto lines = lines_of(result.out);
    return {lines.begin(), lines.end()};
}

// What the value of type `type` should offer on the sample system, by the
// command table's words: its fixed words and the names of its lists.
Words expected_offer(const std::string& type) {
    auto offer = cli::offer_for(type);
    Words words(offer.words.begin(), offer.words.end());
    for (const auto& list : offer.lists) words.merge(listed_names(TESSERA_TEST_SAMPLE, list));
    return words;
}

using Offers = Words (*)(const fs::path&, const std::vector<std::string>&);

// The same questions for bash and fish: the commands, every option of every
// command, the value words, and the installed package names.
void check_shell(Offers offers, const fs::path& script) {
    const std::string backend = backend_path();
    EXPECT_EQ(offers(script, {"tessera_backend", ""}), command_names());
    // An option's value is no command: completion goes on after it.
    EXPECT_EQ(offers(script, {"tessera_backend", "--sysroot", "/x", ""}), command_names());
    expect_includes(offers(script, {"tessera_backend", "--"}),
                    {"--sysroot", "--version", "--help"});
    EXPECT_EQ(offers(script, {"tessera_backend", "set-schedule", "--mode", ""}),
              (Words{"check", "upgrade"}));
    EXPECT_EQ(offers(script, {"tessera_backend", "completions", ""}),
              (Words{"bash", "fish", "zsh"}));

    const Words packages = sample_packages();
    ASSERT_GT(packages.size(), 10u);
    EXPECT_EQ(offers(script, {"tessera_backend", "list-installed", "--filter", ""}),
              (Words{"explicit", "dependency"}));
    EXPECT_EQ(offers(script, {"tessera_backend", "search", "x", "--sort-dir", ""}),
              (Words{"asc", "desc"}));
    EXPECT_EQ(offers(script, {"tessera_backend", "upgrade", "--progress-fd", ""}), Words{});
    EXPECT_EQ(
        offers(script, {backend, "--sysroot", TESSERA_TEST_SAMPLE, "list-installed", "--repo", ""}),
        (Words{"core", "extra", "user"}));
    // Every value of every command offers what the table says, never file
    // names unless it is a path; the names from the system --sysroot names.
    for (const auto& command : command_table()) {
        SCOPED_TRACE(command.name);
        auto options = command.options;
        options.emplace_back("--help");
        expect_includes(offers(script, {"tessera_backend", command.name, "--"}), options);
        for (const auto& [option, type] : command.values) {
            if (cli::offer_for(type).files) continue;
            SCOPED_TRACE(option);
            EXPECT_EQ(offers(script,
                             {backend, "--sysroot", TESSERA_TEST_SAMPLE, command.name, option, ""}),
                      expected_offer(type));
        }
        // A path argument offers the working directory's files.
        if (command.arguments.size() == 1 && !cli::offer_for(command.arguments[0]).files) {
            EXPECT_EQ(offers(script, {backend, "--sysroot", TESSERA_TEST_SAMPLE, command.name, ""}),
                      expected_offer(command.arguments[0]));
        }
        if (command.arguments == std::vector<std::string>{"PACKAGE"}) {
            EXPECT_EQ(expected_offer("PACKAGE"), packages);
        }
    }
    // install and remove take any number of names.
    EXPECT_EQ(offers(script, {backend, "--sysroot", TESSERA_TEST_SAMPLE, "remove", "bash", ""}),
              packages);
    EXPECT_GT(
        offers(script, {backend, "--sysroot", TESSERA_TEST_SAMPLE, "install", "x", ""}).size(),
        packages.size());

    // unignore offers the ignore list.
    TempDir ignoring;
    write_text(ignoring.path() / "etc/tessera/config.json",
               R"({"ignored_packages":["linux","bash"]})");
    EXPECT_EQ(offers(script, {backend, "--sysroot", ignoring.path().string(), "unignore", ""}),
              (Words{"bash", "linux"}));
}

// Package names as a local database may hold them, made to run code or
// expand when a shell evaluates them.
const std::vector<std::string> HOSTILE_NAMES = {
    "$(touch${IFS}PWNED)", "`touch${IFS}PWNED`", "$((6*7))", "it's", "say\"hi\"", "star*",
    "semi;colon",          "back\\slash"};

// A system whose local database holds HOSTILE_NAMES (and nothing else).
fs::path hostile_system(const TempDir& dir) {
    auto root = dir.path() / "root";
    write_text(root / "etc/pacman.conf", "[options]\n");
    write_text(root / "var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    for (const auto& name : HOSTILE_NAMES) {
        write_text(root / "var/lib/pacman/local" / (name + "-1.0-1") / "desc",
                   "%NAME%\n" + name + "\n\n%VERSION%\n1.0-1\n\n");
    }
    return root;
}

// TAB runs nothing: every name is offered exactly as it is.
void check_names_are_not_evaluated(Offers offers, const fs::path& script) {
    TempDir dir;
    auto root = hostile_system(dir);
    const Words names(HOSTILE_NAMES.begin(), HOSTILE_NAMES.end());
    ASSERT_EQ(listed_names(root, "installed"), names);
    EXPECT_EQ(offers(script, {backend_path(), "--sysroot", root.string(), "remove", ""}), names);
    EXPECT_EQ(offers(script, {backend_path(), "--sysroot", root.string(), "remove", "s"}),
              (Words{"say\"hi\"", "semi;colon", "star*"}));
    EXPECT_FALSE(fs::exists("PWNED")) << "a package name ran as a command";
    fs::remove("PWNED");
}

TEST(Completions, NoShellEvaluatesThePackageNamesItOffers) {
    TempDir dir;
    check_names_are_not_evaluated(bash_offers, write_script(dir, "bash", "tessera_backend"));
    check_names_are_not_evaluated(fish_offers, write_script(dir, "fish", "tessera_backend.fish"));
}

TEST(Completions, BashOffersEveryCommandOptionAndPackage) {
    TempDir dir;
    auto script = write_script(dir, "bash", "tessera_backend");
    check_shell(bash_offers, script);
    // local-info takes one argument: nothing after it.
    EXPECT_EQ(bash_offers(script, {"tessera_backend", "local-info", "bash", ""}), Words{});
}

TEST(Completions, FishOffersEveryCommandOptionAndPackage) {
    ASSERT_TRUE(has_shell("fish")) << "fish is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    check_shell(fish_offers, write_script(dir, "fish", "tessera_backend.fish"));
}

// zsh completes only inside its line editor, so its completion system's
// functions stand in here, printing what the script hands them: the
// specifications of _arguments (the outer call, marked by -C, goes on as the
// real one would: to the command, or to its arguments with the command
// first), the commands given to _describe, the names given to compadd.
constexpr const char* ZSH_HARNESS = R"(
_arguments() {
    local spec
    for spec in "$@"; do print -r -- "spec:$spec"; done
    if [[ $1 == -C ]]; then
        if (( CURRENT == 2 )); then state=command; else state=argument; shift words; (( CURRENT-- )); fi
    fi
    return 0
}
_describe() { local name=${@[-1]}; print -rl -- "command:"${^${(P)name}%%:*} }
_wanted() { shift 3; "$@" }
compadd() { local name=${@[-1]}; print -rl -- "package:"${^${(P)name}} }
script=$1; shift
fpath=(${script:h} $fpath)
autoload -Uz ${script:t}
words=("$@"); CURRENT=$#words
${script:t}
)";

std::vector<std::string> zsh_lines(const fs::path& script, std::vector<std::string> words,
                                   const std::string& tail = "") {
    std::vector<std::string> argv{"zsh", "-f", "-c", ZSH_HARNESS + tail, "_", script.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return lines_of(result.out);
}

Words with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    Words found;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) found.insert(line.substr(prefix.size()));
    }
    return found;
}

// Whether one of the _arguments specifications declares the option `name`:
// "--limit=[...]", "--dry-run[...]", or "(-h --help)--help[...]" once zsh
// has expanded the braces of a group.
bool declares(const Words& specs, const std::string& name) {
    return std::ranges::any_of(specs, [&](const std::string& spec) {
        std::string_view rest = spec;
        if (rest.starts_with('(')) rest.remove_prefix(rest.find(')') + 1);
        return rest.starts_with(name + "[") || rest.starts_with(name + "=[");
    });
}

TEST(Completions, ZshDeclaresEveryCommandOptionAndPackage) {
    ASSERT_TRUE(has_shell("zsh")) << "zsh is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    auto script = write_script(dir, "zsh", "_tessera_backend");
    EXPECT_EQ(run_process({"zsh", "-n", script.string()}).exit_code, 0);

    auto top = zsh_lines(script, {"tessera_backend", ""});
    EXPECT_EQ(with_prefix(top, "command:"), command_names());
    for (const char* name : {"--sysroot", "--version", "--help"}) {
        EXPECT_TRUE(declares(with_prefix(top, "spec:"), name)) << name;
    }
    for (const auto& command : command_table()) {
        SCOPED_TRACE(command.name);
        auto specs = with_prefix(zsh_lines(script, {"tessera_backend", command.name, ""}), "spec:");
        auto options = command.options;
        options.emplace_back("--help");
        for (const auto& option : options) EXPECT_TRUE(declares(specs, option)) << option;
        if (command.arguments == std::vector<std::string>{"PACKAGE"}) {
            EXPECT_TRUE(specs.contains("1:PACKAGE:__tessera_backend_offer -- installed") ||
                        specs.contains("*:PACKAGE:__tessera_backend_offer -- installed"));
        }
    }
    // The fixed words come from the table, the names from the program.
    auto specs = with_prefix(zsh_lines(script, {"tessera_backend", "list-installed", ""}), "spec:");
    EXPECT_TRUE(
        specs.contains("--filter=[Install reason\\: explicit or dependency (any other word "
                       "filters nothing)]:explicit|dependency:(explicit dependency)"));
    EXPECT_TRUE(
        specs.contains("--repo=[A sync repository name, or 'user' for packages no "
                       "repository holds]:REPO|user:__tessera_backend_offer user -- "
                       "repositories"));
    specs = with_prefix(zsh_lines(script, {"tessera_backend", "upgrade", ""}), "spec:");
    EXPECT_TRUE(
        specs.contains("--progress-fd=[Write each step as one JSON line to this open file "
                       "descriptor while the action runs]:FD: "));
    // The package names come from the program run on the system given.
    auto listed = zsh_lines(script, {"tessera_backend", "local-info", ""},
                            "\nprogram=(" + backend_path() + " --sysroot " + TESSERA_TEST_SAMPLE +
                                ")\n__tessera_backend_offer -- installed\n");
    EXPECT_EQ(with_prefix(listed, "package:"), sample_packages());
    // Taken as they are, however they read.
    TempDir hostile_dir;
    auto root = hostile_system(hostile_dir);
    auto hostile = zsh_lines(script, {"tessera_backend", "remove", ""},
                             "\nprogram=(" + backend_path() + " --sysroot " + root.string() +
                                 ")\n__tessera_backend_offer -- installed\n");
    EXPECT_EQ(with_prefix(hostile, "package:"), Words(HOSTILE_NAMES.begin(), HOSTILE_NAMES.end()));
    EXPECT_FALSE(fs::exists("PWNED")) << "a package name ran as a command";
}

}  // namespace
}  // namespace tessera::test

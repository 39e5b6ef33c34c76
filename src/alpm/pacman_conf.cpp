/*
 * Reads pacman.conf into a PacmanConf in two passes: a Parser records the values as written, then
 * apply_defaults fills gaps, merges signature levels and expands server variables. The second pass
 * needs the whole text parsed, because [options] may come after the repositories. Included files
 * go through the same Parser, so the current section, the nesting depth and the byte total carry
 * over between them. An IncludeResolver supplies their texts, which keeps the parsing itself apart
 * from the file system. The first error ends the reading and is returned to the caller.
 */
#include "alpm/pacman_conf.hpp"

#include <alpm.h>
#include <fmt/format.h>
#include <glob.h>

#include <algorithm>
#include <charconv>

#include "util/file.hpp"
#include "util/host.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"

namespace tessera::alpm {

// What libalpm can do, as the build asked it (cmake/LoadedLibraries.cmake),
// so that reading pacman.conf does not load libalpm.
constexpr int LIBALPM_CAPABILITIES = TESSERA_ALPM_CAPABILITIES;

namespace {

using util::Error;
using util::make_error;
using util::Result;
using util::Status;

constexpr int MAX_INCLUDE_DEPTH = 10;

// pacman.conf and each file it includes (a mirror list among them) are a
// few kilobytes; the limit keeps a link to /dev/zero from exhausting memory.
constexpr size_t PACMAN_CONF_LIMIT = 4u << 20;
// Files may include each other many times over: a few kilobytes that do so
// ten levels deep would be parsed for ever, their sections piling up, so
// what is parsed in all is bounded too, each inclusion counted and as at
// least 4 KiB (at most 4,096 of them).
constexpr size_t PACMAN_CONF_TOTAL_LIMIT = 16u << 20;
constexpr size_t PACMAN_CONF_LEAST_COST = 4u << 10;

// The six characters of isspace in the C locale, tested directly so that neither the process's
// locale nor a negative char value matters.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// pacman splits list values on single spaces only.
std::vector<std::string> split_values(std::string_view value) {
    std::vector<std::string> values;
    size_t start = 0;
    // Each round steps past one space and drops an empty piece: "a  b" with two spaces gives "a"
    // and "b". The last word sets start to size + 1, which ends the loop. A tab stays inside its
    // word.
    while (start <= value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) values.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return values;
}

void append(std::vector<std::string>& list, std::string_view value) {
    for (auto& v : split_values(value)) list.push_back(std::move(v));
}

struct Location {
    std::string_view file;
    int line;
};

Error located(const Location& at, const std::string& what) {
    return make_error(fmt::format("config file {}, line {}: {}", at.file, at.line, what));
}

// The bits of a SigLevel line, applied over `level`; `mask` records which bits
// the line decided, so they can later be merged over the global level.
Status apply_siglevel(std::string_view value, int& level, int& mask, const Location& at,
                      std::string_view option) {
    // The work is done on copies, so a line refused halfway leaves `level` and `mask` as they
    // were. Both start from the caller's values, so several lines add up, a later word overriding
    // an earlier one for the same bits.
    int new_level = level;
    int new_mask = mask;
    auto set = [&](int bits) {
        new_level |= bits;
        new_mask |= bits;
    };
    // Clearing a bit also marks it in the mask: the line decided it, and merge_siglevel must not
    // bring the global bit back.
    auto unset = [&](int bits) {
        new_level &= ~bits;
        new_mask |= bits;
    };
    for (const auto& original : split_values(value)) {
        std::string_view word = original;
        bool package = true;
        bool database = true;
        // A prefix narrows the word to one kind, while a bare word acts on both: "PackageNever"
        // becomes "Never" with only `package` true, and clears ALPM_SIG_PACKAGE alone.
        if (word.starts_with("Package")) {
            word.remove_prefix(7);
            database = false;
        } else if (word.starts_with("Database")) {
            word.remove_prefix(8);
            package = false;
        }
        if (word == "Never") {
            if (package) unset(ALPM_SIG_PACKAGE);
            if (database) unset(ALPM_SIG_DATABASE);
        } else if (word == "Optional") {
            if (package) set(ALPM_SIG_PACKAGE | ALPM_SIG_PACKAGE_OPTIONAL);
            if (database) set(ALPM_SIG_DATABASE | ALPM_SIG_DATABASE_OPTIONAL);
        } else if (word == "Required") {
            if (package) {
                set(ALPM_SIG_PACKAGE);
                // Cleared explicitly, since the default level or an earlier "Optional" may have
                // set it.
                unset(ALPM_SIG_PACKAGE_OPTIONAL);
            }
            if (database) {
                set(ALPM_SIG_DATABASE);
                unset(ALPM_SIG_DATABASE_OPTIONAL);
            }
        } else if (word == "TrustedOnly") {
            if (package) unset(ALPM_SIG_PACKAGE_MARGINAL_OK | ALPM_SIG_PACKAGE_UNKNOWN_OK);
            if (database) unset(ALPM_SIG_DATABASE_MARGINAL_OK | ALPM_SIG_DATABASE_UNKNOWN_OK);
        } else if (word == "TrustAll") {
            if (package) set(ALPM_SIG_PACKAGE_MARGINAL_OK | ALPM_SIG_PACKAGE_UNKNOWN_OK);
            if (database) set(ALPM_SIG_DATABASE_MARGINAL_OK | ALPM_SIG_DATABASE_UNKNOWN_OK);
        } else {
            return std::unexpected(
                located(at, fmt::format("invalid value for '{}' : '{}'", option, original)));
        }
        new_level &= ~ALPM_SIG_USE_DEFAULT;
    }
    // Checked on the finished level, not word by word: without signature support "Never" still
    // passes, while a level that asks for package or database signatures is refused.
    if ((LIBALPM_CAPABILITIES & ALPM_CAPABILITY_SIGNATURES) == 0 &&
        (new_level & (ALPM_SIG_PACKAGE | ALPM_SIG_DATABASE)) != 0) {
        return std::unexpected(
            located(at, fmt::format("'{}' option invalid, no signature support", option)));
    }
    level = new_level;
    mask = new_mask;
    return {};
}

// Takes the bits in `mask` from `over` and the rest from `base`. With a base of package and
// database both optional and a repository line "PackageRequired", the mask holds the two package
// bits: package becomes required, database stays optional. A mask of 0 means that no line decided
// anything, so `over` is returned whole, ALPM_SIG_USE_DEFAULT included.
int merge_siglevel(int base, int over, int mask) {
    return mask != 0 ? (over & mask) | (base & ~mask) : over;
}

class Parser {
public:
    Parser(PacmanConf& conf, const IncludeResolver& include) : conf_(conf), include_(include) {}

    Status parse(std::string_view text, std::string_view path) {
        // Charged before any line is read and never given back, so repeated inclusions add up: a
        // 100-byte file counts as 4,096 bytes, a 10,000-byte one as 10,000.
        parsed_ += std::max(text.size(), PACMAN_CONF_LEAST_COST);
        if (parsed_ > PACMAN_CONF_TOTAL_LIMIT) {
            return std::unexpected(make_error(fmt::format(
                "config parsing exceeded {} bytes with its includes", PACMAN_CONF_TOTAL_LIMIT)));
        }
        // Local to the call, so messages number the lines of each included file from 1, while the
        // section state in the members runs on across files.
        int line_number = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++line_number;
            line = trim(line);
            // pacman 6 treats only whole lines as comments: a '#' after a
            // value is part of it (a Server address may hold one).
            if (line.empty() || line.front() == '#') continue;
            Location at{path, line_number};
            // A lone "[" is no header, as its last character is not ']', so a header has at least
            // two characters and size() - 2 cannot wrap.
            if (line.front() == '[' && line.back() == ']') {
                begin_section(line.substr(1, line.size() - 2));
                continue;
            }
            std::string_view key = line;
            // Stays empty when the line has no '=', unlike "Key =", whose value is present but an
            // empty text. Only the first '=' splits, so "Key = a=b" has the value "a=b".
            std::optional<std::string_view> value;
            if (auto eq = line.find('='); eq != std::string_view::npos) {
                key = trim(line.substr(0, eq));
                value = trim(line.substr(eq + 1));
            }
            TRY(directive(key, value, at));
        }
        return {};
    }

private:
    // A section lasts until the next header, even past the end of its file: a header in an
    // included file also governs the lines after the Include. A repeated repository name makes a
    // second RepoConf and adds nothing to the first.
    void begin_section(std::string_view name) {
        in_section_ = true;
        if (name == "options") {
            repo_ = std::nullopt;
        } else {
            conf_.repos.push_back(RepoConf{std::string(name), ALPM_SIG_USE_DEFAULT, 0, 0, {}});
            // An index, since a reference into repos would dangle once push_back moves the
            // vector's storage.
            repo_ = conf_.repos.size() - 1;
        }
    }

    Status directive(std::string_view key, std::optional<std::string_view> value,
                     const Location& at) {
        // Tested first, so that an Include may also stand before any section.
        if (key == "Include") return include(value, at);
        if (!in_section_) {
            return std::unexpected(located(at, "All directives must belong to a section."));
        }
        if (repo_) return repo_directive(conf_.repos[*repo_], key, value, at);
        if (!value) return {};  // flags such as Color or CheckSpace change no reading
        return option(key, *value, at);
    }

    Status include(std::optional<std::string_view> value, const Location& at) {
        if (!value) {
            return std::unexpected(located(at, "directive 'Include' needs a value"));
        }
        // The main text runs at depth 0 and its includes at 1, so files at depth 10 are still
        // parsed, but an Include inside them fails.
        if (depth_ >= MAX_INCLUDE_DEPTH) {
            return std::unexpected(make_error(fmt::format(
                "config parsing exceeded max recursion depth of {}.", MAX_INCLUDE_DEPTH)));
        }
        TRY_ASSIGN(auto files, include_(*value));
        ++depth_;
        // `files` owns the texts and paths that parse sees only as views, so it must live through
        // the recursion. An error skips the decrement below, which no longer matters as the parse
        // is over.
        for (const auto& file : files) TRY(parse(file.text, file.path));
        --depth_;
        return {};
    }

    Status option(std::string_view key, std::string_view value, const Location& at) {
        // A field already set is left alone, even when its value is an empty text.
        auto first_wins = [&](std::optional<std::string>& field) {
            if (!field) field = std::string(value);
        };
        if (key == "RootDir")
            first_wins(conf_.root_dir);
        else if (key == "DBPath")
            first_wins(conf_.db_path);
        else if (key == "GPGDir")
            first_wins(conf_.gpg_dir);
        else if (key == "LogFile")
            first_wins(conf_.log_file);
        else if (key == "CacheDir")
            append(conf_.cache_dirs, value);
        else if (key == "IgnorePkg")
            append(conf_.ignore_pkgs, value);
        else if (key == "IgnoreGroup")
            append(conf_.ignore_groups, value);
        else if (key == "HoldPkg")
            append(conf_.hold_pkgs, value);
        else if (key == "NoExtract")
            append(conf_.no_extract, value);
        else if (key == "Architecture") {
            for (auto& arch : split_values(value)) {
                conf_.architectures.push_back(arch == "auto" ? util::machine_architecture() : arch);
            }
        } else if (key == "SigLevel") {
            return apply_siglevel(value, conf_.siglevel, conf_.siglevel_mask, at, "SigLevel");
        } else if (key == "LocalFileSigLevel") {
            return apply_siglevel(value, conf_.local_file_siglevel, conf_.local_file_siglevel_mask,
                                  at, key);
        } else if (key == "RemoteFileSigLevel") {
            // Only package installs use these; they are checked so that a file
            // pacman refuses is refused here too.
            int level = 0;
            int mask = 0;
            return apply_siglevel(value, level, mask, at, key);
        } else if (key == "CleanMethod") {
            for (const auto& method : split_values(value)) {
                if (method != "KeepInstalled" && method != "KeepCurrent") {
                    return std::unexpected(
                        located(at, fmt::format("invalid value for 'CleanMethod' : '{}'", method)));
                }
            }
        } else if (key == "ParallelDownloads") {
            long number = 0;
            // from_chars stops at the first character that does not fit, so `end` must reach the
            // end of the value: "5x" stops at 'x' and is refused, and an empty value fails through
            // `ec`. The number is only checked, not stored.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() || number < 1 ||
                number > 2147483647) {
                return std::unexpected(located(
                    at, fmt::format("invalid value for 'ParallelDownloads' : '{}'", value)));
            }
        }
        return {};
    }

    Status repo_directive(RepoConf& repo, std::string_view key,
                          std::optional<std::string_view> value, const Location& at) {
        bool known = key == "Server" || key == "SigLevel" || key == "Usage";
        if (!known) return {};
        if (!value) {
            return std::unexpected(located(at, fmt::format("directive '{}' needs a value", key)));
        }
        if (key == "Server") {
            repo.servers.emplace_back(*value);
        } else if (key == "SigLevel") {
            if (split_values(*value).empty()) return {};
            return apply_siglevel(*value, repo.siglevel, repo.siglevel_mask, at, "SigLevel");
        } else {
            // Bits add up over words and lines: "Sync Search" sets both. Without any word usage
            // stays 0, which apply_defaults turns into ALPM_DB_USAGE_ALL.
            for (const auto& word : split_values(*value)) {
                if (word == "Sync")
                    repo.usage |= ALPM_DB_USAGE_SYNC;
                else if (word == "Search")
                    repo.usage |= ALPM_DB_USAGE_SEARCH;
                else if (word == "Install")
                    repo.usage |= ALPM_DB_USAGE_INSTALL;
                else if (word == "Upgrade")
                    repo.usage |= ALPM_DB_USAGE_UPGRADE;
                else if (word == "All")
                    repo.usage |= ALPM_DB_USAGE_ALL;
                else {
                    return std::unexpected(
                        located(at, fmt::format("'Usage' option '{}' not recognized", word)));
                }
            }
        }
        return {};
    }

    PacmanConf& conf_;
    const IncludeResolver& include_;
    bool in_section_ = false;
    std::optional<size_t> repo_;
    int depth_ = 0;
    size_t parsed_ = 0;
};

// pacman globs with GLOB_NOCHECK, so a pattern that matches nothing is read
// as a file name, and fails when no such file exists. Each file is opened
// inside the sysroot, so that neither ".." nor a link leads out of it.
Result<std::vector<IncludedFile>> include_under(const util::Sysroot& sysroot,
                                                std::string_view pattern) {
    std::string in_root = util::lexically_clean(pattern);
    std::string full = util::under(sysroot, in_root);
    // The length of the sysroot's prefix, which counts on `full` ending in `in_root`. The
    // pattern's wildcards lie behind that prefix, so the same length cuts it from each match,
    // however long the match is.
    size_t root_length = full.size() - in_root.size();
    glob_t matches{};
    std::vector<std::string> paths;
    if (::glob(full.c_str(), GLOB_NOCHECK, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
    } else {
        // glob itself failed, for example for want of memory; the pattern is then tried as a plain
        // file name.
        paths.push_back(full);
    }
    ::globfree(&matches);
    std::vector<IncludedFile> files;
    for (auto& path : paths) {
        TRY_ASSIGN(std::string text,
                   util::read_file_in_root(sysroot, std::string_view(path).substr(root_length),
                                           fmt::format("Failed to read included file {}", path),
                                           PACMAN_CONF_LIMIT));
        files.push_back(IncludedFile{std::move(path), std::move(text)});
    }
    return files;
}

}  // namespace

Result<PacmanConf> parse_pacman_conf(std::string_view text, std::string_view path,
                                     const IncludeResolver& include) {
    PacmanConf conf;
    // Set before parsing, so that SigLevel lines change this default instead of starting from
    // nothing: "PackageRequired" clears the package's optional bit and leaves the database bits
    // alone.
    if ((LIBALPM_CAPABILITIES & ALPM_CAPABILITY_SIGNATURES) != 0) {
        conf.siglevel = ALPM_SIG_PACKAGE | ALPM_SIG_PACKAGE_OPTIONAL | ALPM_SIG_DATABASE |
                        ALPM_SIG_DATABASE_OPTIONAL;
    }
    Parser parser(conf, include);
    TRY(parser.parse(text, path));
    return conf;
}

Status apply_defaults(PacmanConf& conf) {
    // Only DBPath and LogFile follow a RootDir that was set: "/mnt" gives "/mnt/var/lib/pacman/".
    // The GPGDir and CacheDir defaults below are the same whatever the root.
    if (conf.root_dir) {
        if (!conf.db_path) conf.db_path = *conf.root_dir + "/var/lib/pacman/";
        if (!conf.log_file) conf.log_file = *conf.root_dir + "/var/log/pacman.log";
    } else {
        conf.root_dir = "/";
        if (!conf.db_path) conf.db_path = "/var/lib/pacman/";
    }
    if (!conf.log_file) conf.log_file = "/var/log/pacman.log";
    if (!conf.gpg_dir) conf.gpg_dir = "/etc/pacman.d/gnupg/";
    if (conf.cache_dirs.empty()) conf.cache_dirs.emplace_back("/var/cache/pacman/pkg/");
    conf.local_file_siglevel =
        merge_siglevel(conf.siglevel, conf.local_file_siglevel, conf.local_file_siglevel_mask);
    for (auto& repo : conf.repos) {
        if (repo.usage == 0) repo.usage = ALPM_DB_USAGE_ALL;
        repo.siglevel = merge_siglevel(conf.siglevel, repo.siglevel, repo.siglevel_mask);
        for (auto& server : repo.servers) {
            // Only a server that uses $arch needs an Architecture, and the first one listed is
            // taken. For the repository "core" on "x86_64", "$repo/os/$arch" becomes
            // "$repo/os/x86_64", then "core/os/x86_64".
            if (server.find("$arch") != std::string::npos) {
                if (conf.architectures.empty()) {
                    return std::unexpected(
                        make_error(fmt::format("mirror '{}' contains the '$arch' variable, but no "
                                               "'Architecture' is defined.",
                                               server)));
                }
                server = util::replace_all(std::move(server), "$arch", conf.architectures.front());
            }
            server = util::replace_all(std::move(server), "$repo", repo.name);
        }
    }
    return {};
}

std::string pacman_lock_path(const util::Sysroot& sysroot, const PacmanConf& conf) {
    // Where pacman, chrooted into the sysroot, makes it: a DBPath that is a
    // link leads to a directory inside the sysroot, not to its target here.
    std::string db_path = util::lexically_clean(conf.db_path.value_or("/var/lib/pacman/") + "/");
    // Falls back to the plain joined path when resolving yields nothing, so the caller gets a path
    // in either case.
    std::string dir =
        util::resolve_in_root(sysroot, db_path).value_or(util::under(sysroot, db_path));
    return dir + (dir.ends_with('/') ? "" : "/") + "db.lck";
}

IncludeResolver include_resolver(const util::Sysroot& sysroot) {
    // Captures a copy of the sysroot, so the resolver may outlive the argument.
    return [sysroot](std::string_view pattern) { return include_under(sysroot, pattern); };
}

Result<PacmanConf> read_pacman_conf(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, "/etc/pacman.conf");
    auto fail = [&](Error cause) {
        return std::unexpected(make_error(
            fmt::format("Failed to read pacman configuration from {}", path), std::move(cause)));
    };
    auto text = util::read_file_in_root(sysroot, "/etc/pacman.conf",
                                        fmt::format("Failed to read {}", path), PACMAN_CONF_LIMIT);
    // The read error's own message would only repeat the path that fail() names. front() needs
    // that error to carry at least one cause.
    if (!text) return fail(make_error(text.error().causes.front()));  // just the system's text
    // The temporary resolver lives until this statement ends, so the reference that the Parser
    // keeps to it holds for the whole parse.
    auto conf = parse_pacman_conf(*text, path, include_resolver(sysroot));
    if (!conf) return fail(std::move(conf.error()));
    if (auto status = apply_defaults(*conf); !status) return fail(std::move(status.error()));
    return conf;
}

}  // namespace tessera::alpm

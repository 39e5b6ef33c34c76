/*
 * Searches the file lists of the sync repositories for a name, a path or a regular expression, and
 * groups the hits by package. The query is first reduced to a Target, which decides between name
 * and path comparison; matching_entries then yields entry numbers from one repository's index.
 * Those numbers must be ascending, because search_files groups neighbouring hits into one
 * FileMatch. Index damage can show up only while reading, so it is checked after each search and
 * the repository is reread once. Installed versions are filled in at the end, from the local
 * database.
 */
#include "db/file_search.hpp"

#include <fmt/format.h>
#include <regex.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "alpm/local.hpp"
#include "db/local_entries.hpp"

namespace tessera::db {

namespace {

// A compiled POSIX expression, freed with it.
class Regex {
public:
    static std::optional<Regex> compile(const std::string& pattern) {
        Regex regex;
        // pacman's flags for -Fx.
        if (::regcomp(&regex.compiled_, pattern.c_str(),
                      REG_EXTENDED | REG_NOSUB | REG_ICASE | REG_NEWLINE) != 0)
            return std::nullopt;
        // Set only after regcomp succeeds, so the destructor never passes a failed expression to
        // regfree.
        regex.valid_ = true;
        return regex;
    }
    // Both objects now hold the same regcomp memory. Clearing the source's flag leaves one of them
    // to free it.
    Regex(Regex&& other) noexcept : compiled_(other.compiled_), valid_(other.valid_) {
        other.valid_ = false;
    }
    Regex& operator=(Regex&&) = delete;
    ~Regex() {
        if (valid_) ::regfree(&compiled_);
    }
    bool matches(const char* text) const { return ::regexec(&compiled_, text, 0, nullptr, 0) == 0; }

private:
    Regex() = default;
    regex_t compiled_{};
    bool valid_ = false;
};

struct Target {
    bool path = false;  // compared with the whole path
    std::string text;
};

// A '/' anywhere selects path comparison. Leading slashes go because the lists hold relative
// paths: "//usr/bin/ls" becomes "usr/bin/ls", while "/" alone keeps its one character.
Target target_of(std::string_view text) {
    Target target{text.find('/') != std::string_view::npos, std::string(text)};
    if (target.path) {
        size_t leading = 0;
        while (target.text.size() - leading > 1 && target.text[leading] == '/') ++leading;
        target.text.erase(0, leading);
    }
    return target;
}

// The entries of one index that match, in entry order.
std::vector<uint32_t> matching_entries(const FilesIndex& index, const Target& target,
                                       const Regex* regex) {
    std::vector<uint32_t> found;
    if (regex == nullptr) {
        // "usr/bin/bash" splits into "usr/bin/" and "bash": the name finds candidates through the
        // hash table and the directory then has to be equal. entries_named returns ascending
        // numbers, so no sort is needed here.
        PathParts wanted = split_path(target.text);
        for (uint32_t entry : index.entries_named(wanted.name)) {
            PathParts parts = index.entry(entry);
            // By name, only files below a directory count, as in pacman.
            if (target.path ? parts.dir == wanted.dir : !parts.dir.empty()) found.push_back(entry);
        }
        return found;
    }
    if (!target.path) {
        // Equal names lie together in the table of names: each is tried once.
        std::string_view last;
        // Holds the result for `last`. Empty names are skipped below, so the first name tried
        // always differs from the empty `last` and gets a real match.
        bool last_hit = false;
        for (size_t i = 0; i < index.entry_count() && !index.damaged(); ++i) {
            uint32_t entry = index.hashed(i).second;
            PathParts parts = index.entry(entry);
            // Directories and top-level files have no name to match.
            if (parts.dir.empty() || parts.name.empty() || parts.name.ends_with('/')) continue;
            if (parts.name != last) {
                last = parts.name;
                // regexec reads up to a NUL, which the index stores after each name.
                last_hit = regex->matches(parts.name.data());
            }
            if (last_hit) found.push_back(entry);
        }
        // The hits came in hash order; the caller needs them by entry number.
        std::sort(found.begin(), found.end());
        return found;
    }
    // Directory and name are stored apart, so they are joined for the expression, in one buffer
    // reused for each entry.
    std::string path;
    for (uint32_t e = 0; e < index.entry_count() && !index.damaged(); ++e) {
        PathParts parts = index.entry(e);
        path.assign(parts.dir).append(parts.name);
        if (regex->matches(path.c_str())) found.push_back(e);
    }
    return found;
}

}  // namespace

util::Result<FileSearch> search_files(const alpm::Handle& handle, FilesRepos& repos,
                                      const FileQuery& query) {
    Target target = target_of(query.text);
    // An empty optional means either a plain search or a failed compile; query.regex tells the two
    // apart.
    std::optional<Regex> regex = query.regex ? Regex::compile(target.text) : std::nullopt;
    if (query.regex && !regex)
        return util::failure(fmt::format("Invalid regular expression '{}'", query.text));
    FileSearch search;
    repos.prefetch();
    for (size_t r = 0; r < repos.size(); ++r) {
        const FilesRepo* repo = &repos[r];
        std::vector<uint32_t> entries;
        if (repo->index) {
            entries = matching_entries(*repo->index, target, regex ? &*regex : nullptr);
            if (repo->index->damaged()) {
                // The first result may be cut short by the damage, so the search is run again on
                // the reread index and replaces it.
                repo = &repos.reread(r);
                if (repo->index)
                    entries = matching_entries(*repo->index, target, regex ? &*regex : nullptr);
            }
        }
        // A repository that still cannot be read adds a warning, and the search goes on with the
        // others.
        if (!repo->index || repo->index->damaged()) {
            search.warnings.push_back(repo->warning.value_or(
                fmt::format("could not read the file lists of '{}'", repo->name)));
            continue;
        }
        const FilesIndex& index = *repo->index;
        for (uint32_t entry : entries) {
            uint32_t package = index.package_of(entry);
            // Package ranges follow one another in the index, so ascending entries of one package
            // are adjacent and comparing with the last match is enough. The repository is compared
            // too, since two repositories may hold the same package name.
            if (search.matches.empty() || search.matches.back().repository != repo->name ||
                search.matches.back().name != index.package_name(package)) {
                search.matches.push_back(FileMatch{repo->name,
                                                   std::string(index.package_name(package)),
                                                   std::string(index.package_version(package)),
                                                   {},
                                                   std::nullopt});
            }
            PathParts parts = index.entry(entry);
            search.matches.back().paths.push_back(fmt::format("/{}{}", parts.dir, parts.name));
        }
    }
    // Without matches the local database is not read, so a failure there cannot affect an empty
    // result.
    if (search.matches.empty()) return search;
    // The installed versions from the local database's entry names, as
    // libalpm lists them, without the stat of every entry its listing makes.
    TRY_ASSIGN(std::vector<LocalEntry> installed, read_local_entries(alpm::local_db_dir(handle)));
    for (auto& match : search.matches) {
        // The binary search relies on `installed` being sorted by name. A package that is not
        // found keeps installed_version unset.
        auto found = std::lower_bound(
            installed.begin(), installed.end(), match.name,
            [](const LocalEntry& entry, const std::string& name) { return entry.name < name; });
        if (found != installed.end() && found->name == match.name)
            match.installed_version = found->version;
    }
    return search;
}

}  // namespace tessera::db

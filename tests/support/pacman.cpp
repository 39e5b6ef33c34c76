/*
 * Runs pacman on a chosen root and turns its text into values, and formats sizes and dates the way
 * pacman does so that a test can compare both. Calls go through run_pacman to run_process; the
 * parsers then work on the lines of standard output alone, so a caller that needs the exit status
 * calls run_pacman itself. The parsers match English field names, which is why they run with
 * LC_ALL=C.
 */
#include "support/pacman.hpp"

#include <cstdio>
#include <ctime>

namespace tessera::test {

ProcessResult run_pacman(const std::filesystem::path& root, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::vector<std::string> argv{"pacman", "--sysroot", root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

std::vector<std::string> pacman_lines(const std::filesystem::path& root,
                                      const std::vector<std::string>& args) {
    return lines_of(run_pacman(root, args, {"LC_ALL=C"}).out);
}

std::set<std::string> pacman_set(const std::filesystem::path& root,
                                 const std::vector<std::string>& args) {
    auto lines = pacman_lines(root, args);
    return {lines.begin(), lines.end()};
}

std::map<std::string, std::string> pacman_first_repos(const std::filesystem::path& root,
                                                      const std::vector<std::string>& names) {
    std::vector<std::string> args{"-Si"};
    args.insert(args.end(), names.begin(), names.end());
    std::map<std::string, std::string> repos;
    // Carried from a block's Repository line to the Name line below it.
    std::string repo;
    for (const auto& line : pacman_lines(root, args)) {
        auto colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        // Searches back from the separator over the padding: "Name      : bash" gives the key
        // "Name".
        std::string key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        std::string value = line.substr(colon + 3);
        if (key == "Repository") repo = value;
        if (key == "Name") repos.emplace(value, repo);  // the first block per name wins
    }
    return repos;
}

std::vector<PacmanInfo> pacman_info(const std::filesystem::path& root,
                                    const std::vector<std::string>& args) {
    auto result = run_pacman(root, args, {"LC_ALL=C", "TZ=UTC"});
    std::vector<PacmanInfo> blocks;
    // Outlives the line, since a continuation line belongs to the field named last.
    std::string key;
    bool in_block = false;
    for (const auto& line : lines_of(result.out)) {
        if (line.empty()) {
            in_block = false;
            continue;
        }
        if (!in_block) {
            blocks.emplace_back();
            in_block = true;
        }
        auto colon = line.find(" : ");
        std::string value;
        if (line.front() != ' ' && colon != std::string::npos) {
            key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
            value = line.substr(colon + 3);
            // Makes the field even if no value follows, so "None" gives an empty list and not a
            // missing key.
            blocks.back()[key];
        } else {
            value = line.substr(line.find_first_not_of(' '));
        }
        if (value == "None" && key != "Validated By") continue;
        // One value per field that is not a list.
        static const std::set<std::string> lists{"Licenses",     "Groups",         "Provides",
                                                 "Depends On",   "Conflicts With", "Replaces",
                                                 "Validated By", "Required By",    "Optional For"};
        if (!lists.contains(key)) {
            blocks.back()[key].push_back(value);
            continue;
        }
        // "glibc  gcc-libs" gives values starting at 0 and 7; the last end is the size, and
        // stepping past it ends the loop.
        for (size_t start = 0; start < value.size();) {
            size_t end = value.find("  ", start);
            if (end == std::string::npos) end = value.size();
            blocks.back()[key].push_back(value.substr(start, end - start));
            start = end + 2;
        }
    }
    return blocks;
}

std::string pacman_size(int64_t bytes, const std::string& unit_of) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::string wanted = unit_of.empty() ? "" : unit_of.substr(unit_of.rfind(' ') + 1);
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    for (; unit < 6; ++unit) {
        // Without a wanted unit, 2048 bytes stay "2048.00 B" and 2049 become "2.00 KiB". The loop
        // ends at 6 at the latest, the index of EiB.
        if (!wanted.empty() ? wanted == units[unit] : (value <= 2048.0 && value >= -2048.0)) break;
        value /= 1024.0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
    return text;
}

std::string pacman_date(int64_t seconds) {
    time_t t = seconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[64];
    // %e pads the day with a space, so 0 gives "Thu Jan  1 00:00:00 1970".
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);  // %c of the C locale
    return text;
}

}  // namespace tessera::test

/*
 * Turns the text of a package's "files" entry into its path lists in one forward pass, where the
 * outer loop looks for section headers and an inner loop takes each list's lines from the same
 * cursor.
 */
#include "db/local_files.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "util/file.hpp"

namespace tessera::db {

LocalFiles parse_local_files(std::string_view text) {
    LocalFiles out;
    size_t pos = 0;
    auto next_line = [&](std::string_view& line) {
        if (pos >= text.size()) return false;
        size_t eol = text.find('\n', pos);
        line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        // Cuts at the first NUL: "a\0b" is read as "a", and a line that starts with NUL becomes
        // empty and so ends its list.
        line = line.substr(0, line.find('\0'));
        return true;
    };
    std::string_view line;
    while (next_line(line)) {
        if (line == "%FILES%") {
            // A repeated %FILES% section replaces the earlier one, while repeated %BACKUP%
            // sections add up.
            out.files.clear();
            while (next_line(line) && !line.empty()) out.files.emplace_back(line);
            if (!std::is_sorted(out.files.begin(), out.files.end()))
                std::sort(out.files.begin(), out.files.end());
        } else if (line == "%BACKUP%") {
            // "etc/a.conf\tx" gives "etc/a.conf"; without a tab the whole line is kept.
            while (next_line(line) && !line.empty())
                out.backup.emplace_back(line.substr(0, line.find('\t')));
        }
    }
    return out;
}

util::Result<LocalFiles> read_local_files(const std::string& local_dir, const LocalEntry& entry) {
    std::string path = local_dir + "/" + entry.directory + "/files";
    // A files entry lists a few thousand paths; the largest some hundred thousand.
    TRY_ASSIGN(std::string text,
               util::read_file(path, "Failed to read the file list " + path, size_t{256} << 20));
    return parse_local_files(text);
}

}  // namespace tessera::db

// The mirror list's text form, read and written. It depends on nothing but
// the records, so that the fuzz target can build it alone.
#include "system/mirror_list_text.hpp"

namespace tessera::system {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The address of a "Server = URL" line, or nothing.
std::optional<std::string_view> server_of(std::string_view line) {
    if (!line.starts_with("Server")) return std::nullopt;
    std::string_view rest = trim(line.substr(6));
    if (!rest.starts_with('=')) return std::nullopt;
    std::string_view url = trim(rest.substr(1));
    if (url.empty()) return std::nullopt;
    return url;
}

}  // namespace

std::optional<std::string_view> mirror_address(std::string_view url) {
    size_t space = url.find_first_of(" \t");
    if (space == std::string_view::npos) return url;
    size_t mark = url.find_first_not_of(" \t", space);
    if (mark == std::string_view::npos || url[mark] != '#') return std::nullopt;
    for (char c : url.substr(mark)) {
        // A control character, a line break among them, could end the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    return url.substr(0, space);
}

std::string mirror_list_header(std::string_view text) {
    std::vector<std::string_view> lines;
    bool entry_follows = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view body = trim(line);
        if (body.starts_with('#')) body = trim(body.substr(1));
        if (server_of(body)) {
            entry_follows = true;
            break;
        }
        lines.push_back(line);
    }
    // The comment line directly above the first entry is that entry's.
    if (entry_follows && !lines.empty() && trim(lines.back()).starts_with('#')) {
        std::string_view words = trim(lines.back());
        while (!words.empty() && words.front() == '#') words.remove_prefix(1);
        if (!trim(words).empty()) lines.pop_back();
    }
    // Only comments and blank lines are the header's; the blank lines that
    // end it go after the others, so that the header reads back as itself.
    std::erase_if(lines, [](std::string_view line) {
        std::string_view body = trim(line);
        return !body.empty() && !body.starts_with('#');
    });
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    std::string header;
    for (auto line : lines) header.append(line).append("\n");
    return header;
}

std::vector<models::MirrorEntry> parse_mirror_list(std::string_view text) {
    std::vector<models::MirrorEntry> entries;
    std::optional<std::string> comment_above;  // the line just before, when it was a comment
    std::optional<std::string> group_comment;
    bool previous_was_entry = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        bool commented = line.starts_with('#');
        std::string_view body = commented ? trim(line.substr(1)) : line;
        if (auto url = server_of(body)) {
            if (!previous_was_entry) group_comment = comment_above;
            entries.push_back(models::MirrorEntry{std::string(*url), !commented, group_comment});
            previous_was_entry = true;
            comment_above.reset();
            continue;
        }
        previous_was_entry = false;
        comment_above.reset();
        if (commented) {
            std::string_view words = line;
            while (!words.empty() && words.front() == '#') words.remove_prefix(1);
            words = trim(words);
            if (!words.empty()) comment_above = std::string(words);
        }
    }
    return entries;
}

std::string format_mirror_list(const std::vector<models::MirrorEntry>& entries,
                               std::string_view header) {
    std::string text =
        header.empty() ? "# Mirror list written by tessera_backend.\n" : std::string(header);
    const std::optional<std::string>* group = nullptr;
    for (const auto& entry : entries) {
        // A blank line ends a group, so that no comment reaches past it.
        if (group == nullptr || *group != entry.comment) {
            text += "\n";
            if (entry.comment) text += "## " + *entry.comment + "\n";
            group = &entry.comment;
        }
        text += (entry.enabled ? "Server = " : "#Server = ") + entry.url + "\n";
    }
    return text;
}

}  // namespace tessera::system

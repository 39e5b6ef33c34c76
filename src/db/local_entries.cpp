#include "db/local_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "db/entry_fields.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"

namespace tessera::db {

namespace {

// A local desc is a few kilobytes; its files list lies elsewhere.
constexpr size_t DESC_LIMIT = 16u << 20;
constexpr size_t FGETS_SIZE = 1024;

// fgets into a 1024-byte buffer over `text`, as libalpm's local reader
// calls it: at the end the buffer keeps its last content.
class FgetsReader {
public:
    explicit FgetsReader(std::string_view text) : text_(text) {}

    bool eof() const { return eof_; }
    // Reads the next piece into the buffer; false at the end of the text.
    bool next() {
        if (pos_ >= text_.size()) {
            eof_ = true;
            return false;
        }
        size_t take = 0;
        bool stopped = false;  // at a newline or a full buffer, before the end
        while (pos_ + take < text_.size()) {
            char c = text_[pos_ + take++];
            if (c == '\n' || take == FGETS_SIZE - 1) {
                stopped = true;
                break;
            }
        }
        if (!stopped) eof_ = true;
        buffer_.assign(text_.substr(pos_, take));
        pos_ += take;
        return true;
    }
    // _alpm_strip_newline on the buffer: its C string without final
    // newlines, also left so in the buffer.
    std::string_view strip() {
        size_t nul = buffer_.find('\0');
        if (nul != std::string::npos) buffer_.resize(nul);
        while (!buffer_.empty() && buffer_.back() == '\n') buffer_.pop_back();
        return buffer_;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool eof_ = false;
    std::string buffer_;
};

bool is_single_value_key(std::string_view key) {
    static constexpr std::array<std::string_view, 10> KEYS = {
        "%NAME%", "%VERSION%",   "%BASE%",        "%DESC%",     "%URL%",
        "%ARCH%", "%BUILDDATE%", "%INSTALLDATE%", "%PACKAGER%", "%REASON%"};
    return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end();
}

bool is_list_key(std::string_view key) {
    static constexpr std::array<std::string_view, 10> KEYS = {
        "%GROUPS%",     "%LICENSE%",     "%VALIDATION%",   "%REPLACES%",  "%DEPENDS%",
        "%OPTDEPENDS%", "%MAKEDEPENDS%", "%CHECKDEPENDS%", "%CONFLICTS%", "%PROVIDES%"};
    return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end();
}

bool is_directory(int dir_fd, const struct dirent* entry) {
    // libalpm stats every entry; the type from the directory answers the
    // same where it is known and not a link.
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::fstatat(dir_fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Calls `take` with every entry as libalpm lists it, in the directory's
// order, while it answers true; `only`, when not empty, passes over the
// entries of other names before anything else is looked at.
util::Status for_each_local_entry(const std::string& local_dir, std::string_view only,
                                  const std::function<bool(LocalEntry)>& take) {
    util::Fd fd(::open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(util::errno_error(errno));
    util::Dir dir(::fdopendir(::dup(fd.get())));
    if (!dir) return std::unexpected(util::errno_error(errno));
    std::unordered_set<std::string> seen;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!only.empty() && (!name.starts_with(only) || name.substr(only.size(), 1) != "-"))
            continue;
        if (name == "." || name == ".." || !is_directory(fd.get(), entry)) continue;
        std::string_view package = entry_package_name(name);
        if (package.empty() || !seen.emplace(package).second) continue;
        if (!take(LocalEntry{std::string(package), std::string(name.substr(package.size() + 1)),
                             std::string(name)}))
            break;
    }
    return {};
}

}  // namespace

util::Result<std::vector<LocalEntry>> read_local_entries(const std::string& local_dir) {
    std::vector<LocalEntry> entries;
    TRY(for_each_local_entry(local_dir, {}, [&](LocalEntry entry) {
        entries.push_back(std::move(entry));
        return true;
    }));
    std::sort(entries.begin(), entries.end(),
              [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<LocalEntry> find_local_entry(const std::string& local_dir, std::string_view name) {
    std::optional<LocalEntry> found;
    auto read = for_each_local_entry(local_dir, name, [&](LocalEntry entry) {
        if (entry.name != name) return true;  // "a-b-1-1" begins with "a-" too
        found = std::move(entry);
        return false;
    });
    return read ? found : std::nullopt;
}

int64_t local_installed_size(std::string_view desc) {
    FgetsReader in(desc);
    int64_t size = 0;
    // A read at the end keeps the buffer: the value is then the key itself.
    auto value = [&in]() -> std::string_view {
        in.next();
        return in.strip();
    };
    while (!in.eof()) {
        in.next();
        std::string_view line = in.strip();
        if (line.empty()) continue;
        std::string key(line);
        if (key == "%SIZE%") {
            size = size_field(value());
        } else if (is_single_value_key(key)) {
            value();
        } else if (is_list_key(key)) {
            while (in.next() && !in.strip().empty()) {
            }
        }
    }
    return size;
}

int64_t local_installed_size(const std::string& local_dir, const LocalEntry& entry) {
    auto text = util::read_file(local_dir + "/" + entry.directory + "/desc", "desc", DESC_LIMIT);
    return text ? local_installed_size(*text) : 0;
}

}  // namespace tessera::db

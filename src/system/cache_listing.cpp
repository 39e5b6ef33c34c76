/*
 * Keeps directory listings in one text file so that an unchanged cache directory need not be
 * scanned again. The constructor loads the file into `saved_`; get answers from there when path
 * and key match, else scans, and gathers in `current_` what the next file will hold. save comes
 * last, after get has been called for the directories to keep, because it writes `current_` alone.
 * An empty `dir_` switches all of this off, and get then just scans.
 */
#include "system/cache_listing.hpp"

#include <sys/stat.h>

#include <charconv>
#include <ctime>
#include <optional>
#include <string_view>

#include "config/paths.hpp"
#include "util/cache_files.hpp"

namespace tessera::system {

namespace {

const std::string FILE_NAME = "listings";
// The whole line must match, so changing its number makes files of the earlier layout read as
// nothing.
constexpr std::string_view HEADER = "tessera-cache-listings 1\n";
constexpr size_t FILE_LIMIT = size_t{64} << 20;
constexpr int64_t RACY_SECONDS = 2;

// Reads the listings file: "dir" lines with a directory's key, its counts,
// its archive count and its path, each followed by one line per archive
// (size, signature flag, name); texts go as their length, a space and
// their bytes, so that any byte of a name stands as it is.
class Parser {
public:
    // Keeps a view, so the text must outlive the parser. `pos_` never passes the end of the text,
    // which keeps the substr calls and the subtraction in text() within range.
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<uint64_t> number() {
        uint64_t value = 0;
        auto [end, error] =
            std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
        // No digit at `pos_`, or a value too large for 64 bits, is a failure that leaves `pos_`
        // where it was.
        if (error != std::errc()) return std::nullopt;
        pos_ = static_cast<size_t>(end - text_.data());
        return value;
    }
    bool literal(std::string_view expected) {
        if (text_.substr(pos_, expected.size()) != expected) return false;
        pos_ += expected.size();
        return true;
    }
    std::optional<std::string> text() {
        auto length = number();
        // The length is checked against what remains before anything is copied. "5 a b c" reads as
        // "a b c", the spaces being part of the counted bytes.
        if (!length || !literal(" ") || *length > text_.size() - pos_) return std::nullopt;
        std::string value(text_.substr(pos_, *length));
        pos_ += *length;
        return value;
    }
    bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// One malformed field discards the whole file, not just its record, so the caller never works with
// part of the listings.
std::optional<std::vector<SavedListing>> parse_listings(std::string_view text) {
    Parser in(text);
    if (!in.literal(HEADER)) return std::nullopt;
    std::vector<SavedListing> all;
    while (!in.at_end()) {
        SavedListing saved;
        if (!in.literal("dir")) return std::nullopt;
        uint64_t counts[4] = {};
        for (uint64_t& k : saved.key) {
            auto n = in.literal(" ") ? in.number() : std::nullopt;
            if (!n) return std::nullopt;
            k = *n;
        }
        for (uint64_t& c : counts) {
            auto n = in.literal(" ") ? in.number() : std::nullopt;
            if (!n) return std::nullopt;
            c = *n;
        }
        auto path = in.literal(" ") ? in.text() : std::nullopt;
        if (!path || !in.literal("\n")) return std::nullopt;
        saved.path = std::move(*path);
        saved.listing.signatures = counts[0];
        saved.listing.partials = counts[1];
        saved.listing.others = counts[2];
        // The count only bounds the loop and reserves nothing: one larger than the lines present
        // fails at the first line that is not there.
        for (uint64_t i = 0; i < counts[3]; ++i) {
            auto size = in.number();
            auto signature = size && in.literal(" ") ? in.number() : std::nullopt;
            auto file = signature && in.literal(" ") ? in.text() : std::nullopt;
            if (!file || *signature > 1 || !in.literal("\n")) return std::nullopt;
            saved.listing.archives.push_back(
                {std::move(*file), static_cast<int64_t>(*size), *signature == 1});
        }
        all.push_back(std::move(saved));
    }
    return all;
}

// Must write exactly what parse_listings reads, field by field. A signed archive of 512 bytes
// becomes "512 1 21 a-1-1-any.pkg.tar.zst", where 21 is the length of the name.
std::string format_listings(const std::vector<SavedListing>& listings) {
    std::string text(HEADER);
    auto add_text = [&text](const std::string& value) {
        text += std::to_string(value.size());
        text += ' ';
        text += value;
    };
    for (const SavedListing& saved : listings) {
        text += "dir";
        for (uint64_t k : saved.key) text += ' ' + std::to_string(k);
        for (uint64_t c : {saved.listing.signatures, saved.listing.partials, saved.listing.others,
                           uint64_t{saved.listing.archives.size()}})
            text += ' ' + std::to_string(c);
        text += ' ';
        add_text(saved.path);
        text += '\n';
        for (const auto& archive : saved.listing.archives) {
            text += std::to_string(archive.size);
            text += archive.has_signature ? " 1 " : " 0 ";
            add_text(archive.file);
            text += '\n';
        }
    }
    return text;
}

CacheListings::CacheListings(const util::Sysroot& sysroot, bool use) {
    if (!use) return;
    dir_ = util::open_cache_directory(sysroot, config::CACHE_DIR.directory,
                                      config::below_cache_dir(config::CACHE_LISTING_DIR));
    if (!dir_) return;
    if (auto text = util::read_trusted_file(dir_.get(), FILE_NAME, FILE_LIMIT)) {
        if (auto all = parse_listings(*text)) saved_ = std::move(*all);
    }
}

namespace {

// A directory's key: device, inode, size, modification time's seconds and
// nanoseconds; nothing when it cannot be looked at.
std::optional<std::array<uint64_t, 5>> directory_key(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) return std::nullopt;
    // The order matters beyond comparison: get takes the modification seconds from index 3.
    return std::array<uint64_t, 5>{
        static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
        static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

// The pointer leads into `saved_`, which is not altered after the constructor.
const SavedListing* CacheListings::find(const std::string& path,
                                        const std::array<uint64_t, 5>& key) const {
    for (const SavedListing& saved : saved_) {
        if (saved.path == path && saved.key == key) return &saved;
    }
    return nullptr;
}

// Leaves `current_` and `changed_` alone, so a listing looked up only here is not carried into a
// file that save writes.
const DirListing* CacheListings::saved(const std::string& path, int dir_fd) const {
    auto key = dir_ ? directory_key(dir_fd) : std::nullopt;
    const SavedListing* found = key ? find(path, *key) : nullptr;
    return found == nullptr ? nullptr : &found->listing;
}

DirListing CacheListings::get(const std::string& path, int dir_fd,
                              const std::function<DirListing(int)>& scan) {
    // Taken before the scan: a change made during it changes the time again.
    auto key = dir_ ? directory_key(dir_fd) : std::nullopt;
    if (!key) return scan(dir_fd);
    if (const SavedListing* found = find(path, *key)) {
        // A reused listing is carried over too, or it would be missing from the file once another
        // directory's change causes a write.
        current_.push_back(*found);
        return found->listing;
    }
    SavedListing current{path, *key, scan(dir_fd)};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Compares whole seconds: a directory changed at second 100 and scanned at 101 is returned but
    // not kept, at 102 it is kept. A modification time ahead of the clock gives a negative
    // difference and is not kept either.
    if (now.tv_sec - static_cast<int64_t>(current.key[3]) >= RACY_SECONDS) {
        current_.push_back(current);
        changed_ = true;
    }
    return current.listing;
}

void CacheListings::save() {
    // When nothing new was kept, the file is left as it stands, even if `current_` holds fewer
    // directories than it does.
    if (dir_ && changed_) util::write_cache_file(dir_.get(), FILE_NAME, format_listings(current_));
}

}  // namespace tessera::system

#include "db/sync_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/entry_fields.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/parallel.hpp"

namespace tessera::db {

namespace {

struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

struct DeflateFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libalpm's read block and its longest line.
constexpr size_t BLOCK_SIZE = 8192;
constexpr size_t MAX_LINE = size_t{512} * 1024;
// The most inflated in memory at once, and the most a file may inflate to
// for that: a larger one, or one that claims to be (repository databases
// inflate some 10 to 30 times), is read streaming, in little memory.
constexpr size_t MAX_INFLATED = size_t{256} << 20;
constexpr size_t MAX_RATIO = 256;
// The largest entry read: a database's desc is a few kilobytes, a files
// list a few megabytes.
constexpr size_t MAX_ENTRY = size_t{64} << 20;

util::Error archive_failure(struct archive* archive) {
    const char* text = archive_error_string(archive);
    return util::make_error(text != nullptr ? text : "unreadable archive");
}

// The line as libalpm's C strings see it: up to a NUL byte.
std::string_view c_string(std::string_view line) {
    size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// The fields of one desc, depends or files entry, line by line.
class EntryParser {
public:
    EntryParser(IndexBuilder& out, FileListSink* files, uint32_t package, std::string_view name,
                std::string_view data)
        : out_(out), files_(files), package_(package), name_(name), data_(data) {}

    bool parse() {
        while (auto line = next()) {
            if (line->empty()) continue;
            if (!field(*line)) return false;
        }
        return !failed_;
    }

private:
    // The next line, or nothing at the end (or past a line too long). The
    // text after the last newline is a line of its own, even when empty.
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        size_t eol = data_.find('\n', pos_);
        std::string_view line =
            data_.substr(pos_, eol == std::string_view::npos ? std::string_view::npos : eol - pos_);
        if (eol == std::string_view::npos)
            done_ = true;
        else
            pos_ = eol + 1;
        if (line.size() >= MAX_LINE) {
            failed_ = true;
            done_ = true;
            return std::nullopt;
        }
        return c_string(line);
    }

    // A value line must follow its key.
    std::optional<std::string_view> value() {
        auto line = next();
        if (!line) failed_ = true;
        return line;
    }

    bool list(ListField field) {
        for (;;) {
            auto line = next();
            if (!line) return failed_ = true, false;
            if (line->empty()) return true;
            out_.add(package_, field, *line);
        }
    }

    bool text(TextField field) {
        auto line = value();
        if (!line) return false;
        out_.set(package_, field, *line);
        return true;
    }

    bool field(std::string_view key) {
        if (key == "%NAME%" || key == "%VERSION%") return value().has_value();
        if (key == "%FILENAME%") {
            auto line = value();
            if (!line) return false;
            // libalpm's check of the archive's name.
            if (line->starts_with('.') || line->find('/') != std::string_view::npos ||
                line->size() > 4096) {
                return failed_ = true, false;
            }
            out_.set(package_, TextField::Filename, *line);
            return true;
        }
        if (key == "%BASE%") return text(TextField::Base);
        if (key == "%DESC%") return text(TextField::Desc);
        if (key == "%URL%") return text(TextField::Url);
        if (key == "%ARCH%") return text(TextField::Arch);
        if (key == "%PACKAGER%") return text(TextField::Packager);
        if (key == "%MD5SUM%" || key == "%SHA256SUM%" || key == "%PGPSIG%")
            return value().has_value();
        if (key == "%BUILDDATE%" || key == "%CSIZE%" || key == "%ISIZE%") {
            auto line = value();
            if (!line) return false;
            if (key == "%BUILDDATE%")
                out_.set(package_, NumberField::BuildDate, date_field(*line));
            else
                out_.set(package_, key == "%CSIZE%" ? NumberField::CSize : NumberField::ISize,
                         size_field(*line));
            return true;
        }
        if (key == "%GROUPS%") return list(ListField::Groups);
        if (key == "%LICENSE%") return list(ListField::Licenses);
        if (key == "%REPLACES%") return list(ListField::Replaces);
        if (key == "%DEPENDS%") return list(ListField::Depends);
        if (key == "%OPTDEPENDS%") return list(ListField::OptDepends);
        if (key == "%CONFLICTS%") return list(ListField::Conflicts);
        if (key == "%PROVIDES%") return list(ListField::Provides);
        if (key == "%FILES%" && files_ != nullptr) {
            paths_.clear();
            for (;;) {
                auto line = next();
                if (!line) return failed_ = true, false;
                if (line->empty()) break;
                paths_.push_back(*line);
            }
            files_->list(package_, name_, paths_);
            return true;
        }
        if (key == "%MAKEDEPENDS%" || key == "%CHECKDEPENDS%" || key == "%FILES%") {
            for (;;) {
                auto line = next();
                if (!line) return failed_ = true, false;
                if (line->empty()) return true;
            }
        }
        return true;  // a line libalpm does not know
    }

    IndexBuilder& out_;
    FileListSink* files_;
    uint32_t package_;
    std::string_view name_;
    std::string_view data_;
    std::vector<std::string_view> paths_;
    size_t pos_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

// Takes the entries of a database in turn, by libalpm's rules.
class EntrySink {
public:
    EntrySink(IndexBuilder& out, FileListSink* files) : out_(out), files_(files) {
        if (files_ != nullptr) files_->reset();
    }

    void entry(std::string_view path, std::string_view data) {
        std::string_view name = entry_package_name(path);
        // libalpm goes on reading after a bad entry but then holds nothing.
        if (name.empty()) {
            fail("invalid name for database entry '" + std::string(path) + "'");
            return;
        }
        std::string_view stem = path.substr(0, path.find('/'));
        uint32_t package = out_.package(name, stem.substr(name.size() + 1));
        size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) return;  // a loose file: the package, no fields
        std::string_view file = path.substr(slash + 1);
        if (file != "desc" && file != "depends" && file != "files") return;
        if (!EntryParser(out_, files_, package, name, data).parse())
            fail("could not parse package description file '" + std::string(path) + "'");
    }
    void fail(std::string reason) {
        if (!failure_) failure_ = util::make_error(std::move(reason));
    }
    util::Status result() const {
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    IndexBuilder& out_;
    FileListSink* files_;
    std::optional<util::Error> failure_;
};

// Every entry of an opened archive, through libarchive.
util::Status read_entries(struct archive* archive, EntrySink& sink) {
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    std::string data;
    while ((status = archive_read_next_header(archive, &entry)) == ARCHIVE_OK) {
        if (S_ISDIR(archive_entry_mode(entry))) continue;
        const char* path = archive_entry_pathname(entry);
        data.clear();
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(archive, &block, &size, &offset)) == ARCHIVE_OK &&
               data.size() + size <= MAX_ENTRY) {
            data.append(static_cast<const char*>(block), size);
        }
        if (read != ARCHIVE_EOF) {
            sink.fail("could not parse package description file '" +
                      std::string(path != nullptr ? path : "") + "'");
            continue;
        }
        sink.entry(path != nullptr ? path : "", data);
    }
    if (status != ARCHIVE_EOF) return std::unexpected(archive_failure(archive));
    return sink.result();
}

// The octal number of a tar header field, or nothing.
std::optional<uint64_t> octal(std::string_view field) {
    size_t start = field.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    size_t digits = 0;
    for (size_t i = start; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    size_t end = start + digits;
    if (digits == 0 || (end < field.size() && field[end] != ' ' && field[end] != '\0'))
        return std::nullopt;
    return value;
}

std::string_view c_field(std::string_view field) { return field.substr(0, field.find('\0')); }

// One file of a tar in memory: its path and its data.
struct TarEntry {
    std::string_view path;
    std::string_view data;
};

// The files of a tar in memory whose headers are all plain POSIX ustar or
// GNU tar, of regular files and directories, as libarchive reads them;
// nothing at anything else, which libarchive then reads instead. Repository
// databases are such tars, and reading them here spares libarchive's work
// per entry. A path joined from a header's prefix lives in `joined`.
std::optional<std::vector<TarEntry>> plain_tar_entries(std::string_view tar,
                                                       std::deque<std::string>& joined) {
    constexpr size_t BLOCK = 512;
    std::vector<TarEntry> entries;
    for (size_t pos = 0;;) {
        if (tar.size() - pos < BLOCK) return std::nullopt;
        std::string_view header = tar.substr(pos, BLOCK);
        if (header.find_first_not_of('\0') == std::string_view::npos) return entries;
        // The checksum counts its own field as blanks: the whole block summed
        // (a loop the compiler vectorizes), that field taken back out.
        uint32_t sum = 0;
        for (size_t i = 0; i < BLOCK; ++i) sum += static_cast<unsigned char>(header[i]);
        for (size_t i = 148; i < 156; ++i) sum -= static_cast<unsigned char>(header[i]);
        sum += 8 * uint32_t{' '};
        auto checksum = octal(header.substr(148, 8));
        bool posix = header.substr(257, 8) == std::string_view(
                                                  "ustar\0"
                                                  "00",
                                                  8);
        bool gnu = header.substr(257, 8) == std::string_view("ustar  \0", 8);
        auto size = octal(header.substr(124, 12));
        char type = header[156];
        if (!checksum || *checksum != sum || !(posix || gnu) || !size ||
            (type != '0' && type != '\0' && type != '5')) {
            return std::nullopt;
        }
        std::string_view path = c_field(header.substr(0, 100));
        std::string_view prefix = c_field(header.substr(345, 155));
        if (posix && !prefix.empty()) {
            std::string& whole = joined.emplace_back(prefix);
            whole += '/';
            whole += path;
            path = whole;
        }
        bool directory = type == '5';
        // An old regular file with a final '/' is a directory to libarchive.
        if (!directory && path.ends_with('/')) return std::nullopt;
        size_t data = pos + BLOCK;
        size_t blocks = (*size + BLOCK - 1) / BLOCK;
        if (*size > tar.size() || blocks * BLOCK > tar.size() - data || *size > MAX_ENTRY)
            return std::nullopt;
        if (!directory) entries.push_back({path, tar.substr(data, *size)});
        pos = data + blocks * BLOCK;
    }
}

std::string_view stem_of(const TarEntry& entry) {
    return entry.path.substr(0, entry.path.find('/'));
}

// The entries taken in turn into `out`, as one sink would: a large database
// in parts on threads of their own, each part whole packages (cut where
// the directory changes), the parts then appended in order. Parts that
// share a package name (a database holding two versions of one) are taken
// in one go instead, so that the first version wins as libalpm has it.
util::Status take_entries(const std::vector<TarEntry>& entries, size_t bytes, IndexBuilder& out,
                          FileListSink* files) {
    constexpr size_t ENTRIES_PER_PART = 4096;
    constexpr size_t MAX_PARTS = 4;
    size_t parts = std::min({MAX_PARTS, entries.size() / ENTRIES_PER_PART + 1,
                             size_t{std::max(1u, std::thread::hardware_concurrency())}});
    auto one_go = [&]() -> util::Status {
        out.reserve(bytes);
        EntrySink sink(out, files);
        for (const auto& entry : entries) sink.entry(entry.path, entry.data);
        return sink.result();
    };
    // A part's file lists go to a sink of their own, joined in order too.
    std::vector<std::unique_ptr<FileListSink>> sinks(parts);
    for (size_t k = 1; k < parts && files != nullptr; ++k) {
        sinks[k] = files->make_part();
        if (!sinks[k]) parts = 1;
    }
    if (parts < 2) return one_go();
    std::vector<size_t> cuts = {0};
    for (size_t k = 1; k < parts; ++k) {
        size_t cut = std::max(cuts.back(), entries.size() * k / parts);
        while (cut > cuts.back() && cut < entries.size() &&
               stem_of(entries[cut]) == stem_of(entries[cut - 1]))
            ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(entries.size());
    std::vector<IndexBuilder> built(parts);
    std::vector<util::Status> results(parts);
    util::for_each_parallel(parts, parts, [&](size_t k) {
        built[k].reserve(k == 0 ? bytes : bytes / parts);
        EntrySink sink(built[k], k == 0 ? files : sinks[k].get());
        for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) sink.entry(entries[i].path, entries[i].data);
        results[k] = sink.result();
    });
    for (size_t k = 1; k < parts; ++k) {
        auto first_package = static_cast<uint32_t>(built[0].count());
        if (!built[0].join(std::move(built[k]))) {
            out = IndexBuilder();
            return one_go();  // its sink starts again from nothing
        }
        if (files != nullptr) files->join(std::move(*sinks[k]), first_package);
    }
    out = std::move(built[0]);
    for (auto& result : results) TRY(result);  // the first failure, as one sink keeps it
    return {};
}

// The way libalpm reads a database: libarchive's own filters and formats.
util::Result<IndexBuilder> read_streaming(int fd, FileListSink* files) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(util::errno_error(errno));
    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(util::errno_error(ENOMEM));
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_fd(reader.get(), fd, BLOCK_SIZE) != ARCHIVE_OK)
        return std::unexpected(archive_failure(reader.get()));
    IndexBuilder out;
    EntrySink sink(out, files);
    TRY(read_entries(reader.get(), sink));
    return out;
}

// Memory for an inflated database, mapped with its pages at once: it is
// written through from start to end, and faulting it in page by page costs
// more than the inflating.
class Inflated {
public:
    explicit Inflated(size_t capacity)
        : capacity_(capacity),
          map_(::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)) {}
    Inflated(Inflated&& other) noexcept
        : capacity_(other.capacity_),
          size(other.size),
          map_(std::exchange(other.map_, MAP_FAILED)) {}
    Inflated& operator=(Inflated&&) = delete;
    ~Inflated() {
        if (map_ != MAP_FAILED) ::munmap(map_, capacity_);
    }
    explicit operator bool() const { return map_ != MAP_FAILED; }
    char* data() const { return static_cast<char*>(map_); }
    std::string_view view() const { return {data(), size}; }

private:
    size_t capacity_;

public:
    size_t size = 0;

private:
    void* map_;
};

// The whole file inflated, when it is one gzip member or one zstd frame;
// nothing for anything else, which then goes the streaming way.
std::optional<Inflated> inflate_whole(std::span<const unsigned char> file) {
    if (file.size() >= 18 && file[0] == 0x1f && file[1] == 0x8b) {
        std::unique_ptr<libdeflate_decompressor, DeflateFree> d(libdeflate_alloc_decompressor());
        if (!d) return std::nullopt;
        // The trailer holds the size modulo 2^32: a start, grown if short.
        size_t size = file[file.size() - 4] | (size_t{file[file.size() - 3]} << 8) |
                      (size_t{file[file.size() - 2]} << 16) | (size_t{file[file.size() - 1]} << 24);
        size_t most = std::min(MAX_INFLATED, file.size() * MAX_RATIO);
        size = std::min(std::max<size_t>(size, 4096), most);
        for (;;) {
            Inflated out(size);
            if (!out) return std::nullopt;
            size_t used_in = 0;
            auto result = libdeflate_gzip_decompress_ex(d.get(), file.data(), file.size(),
                                                        out.data(), size, &used_in, &out.size);
            if (result == LIBDEFLATE_SUCCESS && used_in == file.size()) return out;
            // A trailer that says too little costs a retry per doubling.
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE || size == most) return std::nullopt;
            size = std::min(size * 2, most);
        }
    }
    if (file.size() >= 4 && file[0] == 0x28 && file[1] == 0xb5 && file[2] == 0x2f &&
        file[3] == 0xfd) {
        unsigned long long size = ZSTD_getFrameContentSize(file.data(), file.size());
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
            size > std::min(MAX_INFLATED, file.size() * MAX_RATIO) ||
            ZSTD_findFrameCompressedSize(file.data(), file.size()) != file.size()) {
            return std::nullopt;
        }
        Inflated out(size);
        if (!out) return std::nullopt;
        out.size = ZSTD_decompress(out.data(), size, file.data(), file.size());
        if (ZSTD_isError(out.size) || out.size != size) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

bool looks_like_tar(std::string_view data) {
    return data.size() >= 512 && data.substr(257, 5) == "ustar";
}

util::Result<IndexBuilder> read_database(int fd_number, FileListSink* files) {
    util::Fd fd(::dup(fd_number));
    if (!fd) return std::unexpected(util::errno_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(util::errno_error(errno));
    // Read, never mapped: a file that is rewritten in place (cp over it)
    // while it is mapped raises SIGBUS at the first page past its new end.
    std::optional<std::string> file;
    if (S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= MAX_INFLATED && ::lseek(fd.get(), 0, SEEK_SET) == 0) {
        if (auto read = util::read_fd(fd.get(), "", MAX_INFLATED)) file = std::move(*read);
    }
    if (file && !file->empty()) {
        auto tar =
            inflate_whole({reinterpret_cast<const unsigned char*>(file->data()), file->size()});
        file.reset();
        if (tar && looks_like_tar(tar->view())) {
            std::deque<std::string> joined;
            if (auto entries = plain_tar_entries(tar->view(), joined)) {
                IndexBuilder out;
                TRY(take_entries(*entries, tar->size, out, files));
                return out;
            }
            IndexBuilder again;
            EntrySink other(again, files);
            ArchiveReader reader(archive_read_new());
            if (reader && archive_read_support_format_tar(reader.get()) == ARCHIVE_OK &&
                archive_read_open_memory(reader.get(), tar->data(), tar->size) == ARCHIVE_OK &&
                read_entries(reader.get(), other)) {
                return again;
            }
            // Whatever failed, libalpm's own way says how it fails.
        }
    }
    return read_streaming(fd.get(), files);
}

}  // namespace

util::Result<IndexBuilder> read_sync_database(int fd) { return read_database(fd, nullptr); }

util::Result<IndexBuilder> read_sync_database(int fd, FileListSink& files) {
    return read_database(fd, &files);
}

}  // namespace tessera::db

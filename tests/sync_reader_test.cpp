/*
 * Tests the full sync database reader against two references. For packages the reference is
 * libalpm: real, generated and handwritten archives are each read both ways and the results must
 * be equal, so no expected values are kept here. For file lists it is an index built in memory
 * from the same input, which must match the one read back from an archive byte for byte.
 * Handwritten archives come from desc, which makes an entry's text, and write_db, which packs
 * entries in the order given.
 */
#include "db/sync_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "db/entry_fields.hpp"
#include "db/files_index.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/sync_packages.hpp"
#include "util/fd.hpp"

namespace tessera::db {
namespace {

namespace fs = std::filesystem;
using test::indexed_packages;
using test::libalpm_packages;

TEST(SyncReader, SameAsLibalpmOnRealDatabases) {
    auto real = test::real_data_dir();
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(real / "syncdb")) {
        // Databases with file lists take the same comparison, but only for their packages; the
        // lists themselves are checked further down.
        if (entry.path().extension() != ".db" && entry.path().extension() != ".files") continue;
        SCOPED_TRACE(entry.path().string());
        auto expected = libalpm_packages(entry.path());
        EXPECT_EQ(indexed_packages(entry.path()), expected);
        ++compared;
    }
    // Guards against a pass in which the loop found nothing, or almost nothing, to compare.
    EXPECT_GE(compared, 20);
}

// The benchmark's generated systems are read as libalpm reads them too.
TEST(SyncReader, SameAsLibalpmOnGeneratedDatabases) {
    test::TempDir dir;
    // The generator writes a whole system under the temporary directory, so the databases are
    // looked up at their usual place below it. A failed run ends the test here and shows the
    // script's error output.
    auto generated = test::run_process(
        {"python3", std::string(TESSERA_TEST_SOURCE) + "/../bench/generate_system.py",
         dir.path().string(), "--installed", "50", "--foreign", "5", "--repo", "core:80", "--repo",
         "extra:300"});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    for (const std::string repo : {"core", "extra"}) {
        auto file = dir.path() / "var/lib/pacman/sync" / (repo + ".db");
        EXPECT_EQ(indexed_packages(file), libalpm_packages(file)) << repo;
    }
}

// One archive member. The trailing slash alone decides its type, and content given for a directory
// is never written as data.
struct Entry {
    std::string path;
    std::string content;  // a directory when the path ends in '/'
};

// A sync database written by libarchive with the filter named ("gzip",
// "zstd", "xz", "none").
void write_db(const fs::path& file, const std::vector<Entry>& entries, const std::string& filter) {
    // A filter name that matches none of the three, "none" included, adds no filter and leaves a
    // plain tar. Filter and format have to be chosen before the archive is opened.
    struct archive* a = archive_write_new();
    if (filter == "gzip") archive_write_add_filter_gzip(a);
    if (filter == "zstd") archive_write_add_filter_zstd(a);
    if (filter == "xz") archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    // A failed assertion returns from this function only; the calling test carries on with
    // whatever is at that path.
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        bool dir = e.path.ends_with('/');
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, dir ? 0755 : 0644);
        // The size must be set before the header is written, because in a tar the header comes
        // ahead of the data and states its length.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, entry);
        if (!dir) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the compressor, so the file is complete
    // only after this call.
    archive_write_close(a);
    archive_write_free(a);
}

// The name and version sections are already closed by blank lines, while rest is appended
// untouched. A case can therefore stop anywhere: with rest "%DESC%\n" the text ends right after
// the key, with no value and no blank line.
std::string desc(const std::string& name, const std::string& version, const std::string& rest) {
    return "%NAME%\n" + name + "\n\n%VERSION%\n" + version + "\n\n" + rest;
}

// Each database, in each compression, is read exactly as libalpm reads it:
// libalpm is the oracle, so the table states the inputs, not the answers.
TEST(SyncReader, SameAsLibalpmOnEveryOddity) {
    // Besides the plain fields this holds lists of several items, dependencies with unusual
    // operators ("=>" and "<>"), an optional dependency whose description contains another colon,
    // and a key for a checksum.
    const std::string full =
        desc("full", "1:2.0-3",
             "%FILENAME%\nfull-1:2.0-3-x86_64.pkg.tar.zst\n\n%DESC%\nAll of "
             "it\n\n%GROUPS%\nbase\ndevel\n\n%CSIZE%\n1234\n\n%ISIZE%\n5678\n\n"
             "%URL%\nhttps://x\n\n%LICENSE%\nMIT\nGPL-2.0-only\n\n%ARCH%\nx86_64\n\n"
             "%BUILDDATE%\n1700000000\n\n%PACKAGER%\nA <a@b>\n\n%REPLACES%\nold\n\n"
             "%CONFLICTS%\nx<2\n\n%PROVIDES%\nlibfull.so=1-64\nfull-api=2\n\n"
             "%DEPENDS%\nglibc>=2.38\nfoo=>1\nbar<>2\n\n%OPTDEPENDS%\npython: for "
             "x: y\nperl\n\n%MAKEDEPENDS%\nmake\n\n%MD5SUM%\nabc\n\n");
    // Large enough to be read in parts on several threads: a name in the
    // first part and the last, and failures in two parts (the first one
    // read is the one reported).
    auto many = [](std::vector<Entry> first, std::vector<Entry> last) {
        // The order is first, then the 12000 filler packages, then last, which places the given
        // entries at opposite ends of the archive.
        std::vector<Entry> entries = std::move(first);
        // Counting from 100000 gives each filler name six digits after the "p", from p100000 to
        // p111999, so none can collide with the short names used in the cases.
        for (int i = 0; i < 12000; ++i) {
            std::string name = std::to_string(100000 + i);
            name.insert(name.begin(), 'p');
            entries.push_back(
                {name + "-1-1/desc", desc(name, "1-1", "%DESC%\nd\n\n%DEPENDS%\nx\n\n")});
        }
        entries.insert(entries.end(), last.begin(), last.end());
        return entries;
    };
    // Texts with a NUL inside are built with an explicit length, since a string made from the bare
    // literal would stop at that byte. The number cases mix trailing letters, signs, leading
    // blanks and values too large for a signed 64-bit integer, such as 18446744073709551615. The
    // long line is 600 * 1024 = 614400 characters.
    std::vector<std::pair<std::string, std::vector<Entry>>> cases = {
        {"one name in the first part and the last",
         many({{"a-1-1/desc", desc("a", "1-1", "%DESC%\nfirst\n\n")}},
              {{"zz-1-1/desc", ""}, {"a-2-1/desc", desc("a", "2-1", "%DESC%\nsecond\n\n")}})},
        {"failures in the first part and the last",
         many({{"bad/desc", ""}}, {{"f-1-1/desc", desc("f", "1-1", "%FILENAME%\n.x\n\n")}})},
        {"every field", {{"full-1:2.0-3/", ""}, {"full-1:2.0-3/desc", full}}},
        {"empty values", {{"e-1-1/desc", desc("e", "1-1", "%DESC%\n\n%URL%\n\n%GROUPS%\n\n")}}},
        {"value at the very end", {{"v-1-1/desc", desc("v", "1-1", "%DESC%\nlast")}}},
        {"key at the very end", {{"k-1-1/desc", desc("k", "1-1", "%DESC%\n")}}},
        {"list not closed before the end", {{"l-1-1/desc", desc("l", "1-1", "%GROUPS%\nbase")}}},
        {"a NUL byte in a line",
         {{"n-1-1/desc", desc("n", "1-1", std::string("%DESC%\nab\0cd\n\n", 15))}}},
        {"a line starting with NUL ends a list",
         {{"z-1-1/desc", desc("z", "1-1", std::string("%GROUPS%\na\n\0b\nc\n\n", 17))}}},
        {"numbers that are not",
         {{"a-1-1/desc", desc("a", "1-1", "%CSIZE%\n12abc\n\n%ISIZE%\n-5\n\n%BUILDDATE%\n 42\n\n")},
          {"b-1-1/desc", desc("b", "1-1", "%CSIZE%\n99999999999999999999\n\n%BUILDDATE%\n+7\n\n")},
          {"c-1-1/desc",
           desc("c", "1-1", "%ISIZE%\n18446744073709551615\n\n%BUILDDATE%\n1e5\n\n")}}},
        {"repeated keys",
         {{"r-1-1/desc",
           desc("r", "1-1", "%DESC%\none\n\n%DESC%\ntwo\n\n%GROUPS%\na\n\n%GROUPS%\nb\n\n")}}},
        {"a separate depends file",
         {{"s-1-1/desc", desc("s", "1-1", "%DESC%\nsplit\n\n")},
          {"s-1-1/depends", "%DEPENDS%\nglibc\n\n%PROVIDES%\nsss\n\n"}}},
        {"one name in two entries",
         {{"d-1-1/desc", desc("d", "1-1", "%DESC%\nfirst\n\n%LICENSE%\nMIT\n\n")},
          {"d-2-1/desc", desc("d", "2-1", "%DESC%\nsecond\n\n%LICENSE%\nBSD\n\n")}}},
        {"a loose file and an unknown file",
         {{"loose-1-1", "whatever"}, {"u-1-1/mtree", "%DESC%\nnot read\n\n"}}},
        {"an entry name without a version",
         {{"good-1-1/desc", desc("good", "1-1", "")}, {"noversion/desc", ""}}},
        {"an entry name without a version",
         {{"good-1-1/desc", desc("good", "1-1", "")}, {"noversion/desc", ""}}},
        {"a file name libalpm refuses",
         {{"f-1-1/desc", desc("f", "1-1", "%FILENAME%\n.hidden\n\n")}}},
        {"carriage returns kept", {{"cr-1-1/desc", "%NAME%\r\ncr\r\n\r\n%DESC%\nwin\r\n\n"}}},
        {"a line too long",
         {{"t-1-1/desc", desc("t", "1-1", "%DESC%\n" + std::string(600 * 1024, 'x') + "\n\n")}}},
        {"sorted by name as libalpm sorts",
         {{"b-1-1/desc", ""}, {"B-1-1/desc", ""}, {"a-1-1/desc", ""}, {"\xc3\xa4-1-1/desc", ""}}},
        {"empty", {}},
    };
    test::TempDir dir;
    for (const auto& [what, entries] : cases) {
        // The content stays the same across the four filters, so a difference that shows under
        // only one of them points at decompression or at how the data is split, not at the parsing
        // of fields.
        for (const std::string filter : {"gzip", "zstd", "xz", "none"}) {
            SCOPED_TRACE(what + " (" + filter + ")");
            auto file = dir.path() / "probe.db";
            // Every round reuses one path. Removing the old file first means that, if the new one
            // cannot be opened for writing, the previous round's database is not compared in its
            // place.
            fs::remove(file);
            write_db(file, entries, filter);
            EXPECT_EQ(indexed_packages(file), libalpm_packages(file));
        }
    }
}

// A ".files" database large enough to be read in parts gives the index the
// same lists give when built in one go, byte for byte: directories shared
// across parts, a list out of order, a package without one.
TEST(SyncReader, FileListsReadOnSeveralThreadsAreTheListsReadInOneGo) {
    // One loop feeds both sides: the archive entries to be read later, and the two builders that
    // give the expected index. Any change to a name or path must reach both, or the final
    // comparison fails.
    std::vector<Entry> entries;
    IndexBuilder packages;
    FilesIndexBuilder files;
    for (int i = 0; i < 6000; ++i) {
        std::string name = std::to_string(100000 + i);
        name.insert(name.begin(), 'p');
        std::string dir = name + "-1-1/";
        entries.push_back({dir + "desc", desc(name, "1-1", "%DESC%\nd\n\n")});
        uint32_t package = packages.package(name, "1-1");
        // Packages 7, 1007 and so on up to 5007 have a desc entry but no files entry. They are
        // registered before the skip, so they still count as packages on both sides.
        if (i % 1000 == 7) continue;  // no file list
        std::vector<std::string> paths = {"usr/", "usr/bin/", "usr/bin/" + name,
                                          "usr/share/" + name + "/", "usr/share/" + name + "/data"};
        // For packages 3, 1003 and so on up to 5003 the data file comes first and "usr/" last, so
        // a child precedes its parent directories. The swap is done before the text and the views
        // are made, which gives both sides the same order.
        if (i % 1000 == 3) std::swap(paths[0], paths[4]);
        std::string text = "%FILES%\n";
        for (const auto& path : paths) text += path + "\n";
        entries.push_back({dir + "files", text + "\n"});
        // The views point into paths, which is destroyed at the end of each round.
        std::vector<std::string_view> views(paths.begin(), paths.end());
        files.list(package, name, views);
    }
    // The package index has to be finished and opened first, because finishing the file index
    // takes it as an argument.
    auto sorted = SyncIndex::from_string(packages.finish({}, Verdict::Readable, ""));
    ASSERT_TRUE(sorted);
    std::string expected = files.finish({}, Verdict::Readable, "", *sorted);

    test::TempDir dir;
    auto file = dir.path() / "big.files";
    write_db(file, entries, "gzip");
    util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    FilesIndexBuilder read_files;
    // The call has two results: the package builder it returns and the file lists it collects in
    // read_files.
    auto read = read_sync_database(fd.get(), read_files);
    ASSERT_TRUE(read) << read.error().message;
    auto read_sorted = SyncIndex::from_string(read->finish({}, Verdict::Readable, ""));
    ASSERT_TRUE(read_sorted);
    // Both sides are finished with an empty key, the same verdict and an empty reason, so a
    // difference in bytes can come only from the lists or from the package index passed in.
    EXPECT_EQ(read_files.finish({}, Verdict::Readable, "", *read_sorted), expected);
}

// The epoch in "1:1.3_20171209" stays with the version, and the dashes inside "lib32-gcc-libs"
// stay with the name, since the split is counted from the end. What follows the slash has no
// influence, and a path without a slash works too.
TEST(SyncReader, EntryPackageName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bash-5.2.021-1/desc", "bash"},
        {"lib32-gcc-libs-13.2.1-3/", "lib32-gcc-libs"},
        {"dialog-1:1.3_20171209-1/depends", "dialog"},
        {"loose-1.0-1", "loose"},
        {"noversion/desc", ""},
        {"-1-1/desc", ""},
        {"x-1/desc", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(entry_package_name(path), name) << path;
}

}  // namespace
}  // namespace tessera::db

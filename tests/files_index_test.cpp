#include "db/files_index.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>

namespace tessera::db {
namespace {

TEST(FilesIndex, SplitsPathsIntoDirectoryAndLastComponent) {
    struct Case {
        std::string_view path, dir, name;
    };
    for (const auto& c : std::vector<Case>{
             {"usr/bin/bash", "usr/bin/", "bash"},
             {"usr/bin/", "usr/", "bin/"},
             {"usr/", "", "usr/"},
             {"top", "", "top"},
             {"usr/bin//", "usr/bin/", "/"},
             {"", "", ""},
         }) {
        PathParts parts = split_path(c.path);
        EXPECT_EQ(parts.dir, c.dir) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
}

// Two packages of a database, lists given unsorted and one given twice (the
// second replaces the first, as in libalpm).
std::string sample_index() {
    IndexBuilder packages;
    FilesIndexBuilder files;
    using Paths = std::vector<std::string_view>;
    uint32_t b = packages.package("bbb", "2.0-1");
    files.list(b, "bbb", Paths{"usr/bin/tool"});
    uint32_t a = packages.package("aaa", "1.0-1");
    files.list(a, "aaa", Paths{"usr/share/aaa/stale"});
    files.list(a, "aaa", Paths{"usr/lib/tool", "usr/", "usr/bin/", "usr/bin/tool", "usr/lib/"});
    auto sorted = SyncIndex::from_string(packages.finish({}, Verdict::Readable, ""));
    return files.finish({}, Verdict::Readable, "", *sorted);
}

TEST(FilesIndex, FindsEveryEntryOfANameInPackageAndListOrder) {
    auto index = FilesIndex::from_string(sample_index());
    ASSERT_TRUE(index) << index.error().message;
    ASSERT_EQ(index->package_count(), 2u);
    EXPECT_EQ(index->package_name(0), "aaa");
    EXPECT_EQ(index->package_version(1), "2.0-1");
    auto [first, count] = index->package_entries(0);
    std::vector<std::string> listed;
    for (uint32_t e = first; e < first + count; ++e)
        listed.push_back(std::string(index->entry(e).dir) + std::string(index->entry(e).name));
    EXPECT_EQ(listed, (std::vector<std::string>{"usr/", "usr/bin/", "usr/bin/tool", "usr/lib/",
                                                "usr/lib/tool"}));
    std::vector<std::pair<uint32_t, std::string_view>> owners;
    for (uint32_t e : index->entries_named("tool"))
        owners.emplace_back(index->package_of(e), index->entry(e).dir);
    EXPECT_EQ(owners, (std::vector<std::pair<uint32_t, std::string_view>>{
                          {0, "usr/bin/"}, {0, "usr/lib/"}, {1, "usr/bin/"}}));
    // A list given again replaces the first.
    EXPECT_EQ(index->entries_named("stale"), std::vector<uint32_t>{});
    EXPECT_EQ(index->entries_named("too"), std::vector<uint32_t>{});
    EXPECT_EQ(index->entries_named("bin/").size(), 1u);
    EXPECT_FALSE(index->damaged());
}

// Sets an index's checksums right after a change, as a writer of a file
// made to mislead would: the one block's, the table's and the header's.
void reseal(std::string& bytes) {
    constexpr size_t header = 440;
    ASSERT_LT(bytes.size(), size_t{64 * 1024});
    uint32_t block = libdeflate_crc32(0, bytes.data() + header, bytes.size() - header - 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &block, 4);
    uint32_t table = libdeflate_crc32(0, bytes.data() + bytes.size() - 4, 4);
    std::memcpy(bytes.data() + header - 8, &table, 4);
    uint32_t whole = libdeflate_crc32(0, bytes.data(), header - 4);
    std::memcpy(bytes.data() + header - 4, &whole, 4);
}

// Walks every table, as a search may.
void walk(const FilesIndex& index) {
    for (uint32_t p = 0; p < index.package_count(); ++p)
        (void)index.package_name(p), (void)index.package_version(p);
    for (uint32_t e = 0; e < index.entry_count(); ++e) (void)index.entry(e);
    for (uint32_t e = 0; e < index.entry_count(); ++e) (void)index.hashed(e);
}

// An index whose checksums hold but whose tables point outside themselves
// (one only root could have written): read without reading outside it, and
// marked damaged, so that its answer is not believed.
TEST(FilesIndex, AnOffsetOutOfBoundsMarksItDamaged) {
    std::string bytes = sample_index();
    auto index = FilesIndex::from_string(bytes);
    ASSERT_TRUE(index);
    // The entry table follows the reason, the packages and the directories,
    // whose sizes in bytes are the header's 64-bit words from 368 on; its
    // first word is the first entry's directory number.
    uint64_t sizes[3];
    std::memcpy(sizes, bytes.data() + 368, sizeof sizes);
    std::string broken = bytes;
    size_t first_entry = 440 + sizes[0] + sizes[1] + sizes[2];
    uint32_t huge = 0x7fffffff;
    std::memcpy(broken.data() + first_entry, &huge, 4);
    reseal(broken);
    auto damaged = FilesIndex::from_string(broken);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->damaged());
    EXPECT_EQ(damaged->entry(0).dir, "");
    EXPECT_EQ(damaged->entry(1).dir, "usr/");
    EXPECT_TRUE(damaged->damaged());
}

// Damage in the header or the checksums is refused when the index is
// opened; in a table, when the damaged block is first read.
TEST(FilesIndex, DamageOrAnotherKindOfFileIsRefused) {
    std::string bytes = sample_index();
    for (size_t at : {size_t{0}, size_t{12}, size_t{100}, bytes.size() - 1}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        EXPECT_FALSE(FilesIndex::from_string(flipped)) << at;
    }
    for (size_t at : {size_t{400}, bytes.size() / 2, bytes.size() - 6}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        auto index = FilesIndex::from_string(flipped);
        if (!index) continue;  // the package table, checked when opened
        walk(*index);
        EXPECT_TRUE(index->damaged()) << at;
    }
    EXPECT_FALSE(FilesIndex::from_string(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(FilesIndex::from_string(bytes + "x"));
    EXPECT_FALSE(FilesIndex::from_string(""));
}

}  // namespace
}  // namespace tessera::db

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
    uint32_t b = packages.package("bbb", "2.0-1");
    files.begin(b, "bbb");
    files.add(b, "usr/bin/tool");
    uint32_t a = packages.package("aaa", "1.0-1");
    files.begin(a, "aaa");
    files.add(a, "usr/share/aaa/stale");
    files.begin(a, "aaa");
    for (auto path : {"usr/lib/tool", "usr/", "usr/bin/", "usr/bin/tool", "usr/lib/"})
        files.add(a, path);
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
    auto tool = index->find_name("tool");
    ASSERT_TRUE(tool);
    std::vector<std::pair<uint32_t, std::string_view>> owners;
    for (uint32_t e : index->entries_named(*tool))
        owners.emplace_back(index->package_of(e), index->entry(e).dir);
    EXPECT_EQ(owners, (std::vector<std::pair<uint32_t, std::string_view>>{
                          {0, "usr/bin/"}, {0, "usr/lib/"}, {1, "usr/bin/"}}));
    EXPECT_FALSE(index->find_name("stale"));
    EXPECT_FALSE(index->find_name("too"));
    EXPECT_FALSE(index->damaged());
}

// An index whose checksums hold but whose tables point outside themselves
// (one only root could have written): read without reading outside it, and
// marked damaged, so that its answer is not believed.
TEST(FilesIndex, AnOffsetOutOfBoundsMarksItDamaged) {
    std::string bytes = sample_index();
    auto index = FilesIndex::from_string(bytes);
    ASSERT_TRUE(index);
    // The entry table lies just before the pool, whose size is the header's
    // last 64-bit count (at 344); its first word is the first entry's
    // directory number.
    constexpr size_t header = 360;
    uint64_t pool_size;
    std::memcpy(&pool_size, bytes.data() + 344, 8);
    std::string broken = bytes;
    size_t first_entry = broken.size() - pool_size - index->entry_count() * 8;
    uint32_t huge = 0x7fffffff;
    std::memcpy(broken.data() + first_entry, &huge, 4);
    uint32_t payload = libdeflate_crc32(0, broken.data() + header, broken.size() - header);
    std::memcpy(broken.data() + header - 8, &payload, 4);
    uint32_t header_crc = libdeflate_crc32(0, broken.data(), header - 4);
    std::memcpy(broken.data() + header - 4, &header_crc, 4);
    auto damaged = FilesIndex::from_string(broken);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->damaged());
    EXPECT_EQ(damaged->entry(0).dir, "");
    EXPECT_EQ(damaged->entry(1).dir, "usr/");
    EXPECT_TRUE(damaged->damaged());
}

TEST(FilesIndex, DamageOrAnotherKindOfFileIsRefused) {
    std::string bytes = sample_index();
    for (size_t at : {size_t{0}, size_t{12}, size_t{100}, bytes.size() / 2, bytes.size() - 1}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        EXPECT_FALSE(FilesIndex::from_string(flipped)) << at;
    }
    EXPECT_FALSE(FilesIndex::from_string(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(FilesIndex::from_string(bytes + "x"));
    EXPECT_FALSE(FilesIndex::from_string(""));
}

}  // namespace
}  // namespace tessera::db

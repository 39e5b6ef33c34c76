#include "db/sync_index.hpp"

#include <alpm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "db/local_entries.hpp"
#include "support/paths.hpp"

namespace tessera::db {
namespace {

namespace fs = std::filesystem;

std::string sample_index(Verdict verdict = Verdict::Readable) {
    IndexBuilder builder;
    uint32_t b = builder.package("bbb", "2.0-1");
    builder.set(b, TextField::Desc, "second");
    builder.add(b, ListField::Depends, "aaa>=1");
    uint32_t a = builder.package("aaa", "1:1.0-1");
    builder.set(a, NumberField::ISize, 1234);
    builder.add(a, ListField::Groups, "base");
    builder.add(b, ListField::Depends, "glibc");
    builder.add(a, ListField::Licenses, "MIT");
    IndexKey key;
    key.siglevel = 42;
    key.database.inode = 7;
    return builder.finish(key, verdict, verdict == Verdict::Readable ? "" : "refused");
}

TEST(SyncIndex, KeepsWhatWasBuiltInLibalpmsOrder) {
    auto index = SyncIndex::from_string(sample_index());
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->key().siglevel, 42);
    EXPECT_EQ(index->key().database.inode, 7u);
    ASSERT_EQ(index->size(), 2u);
    EXPECT_EQ(index->at(0).name(), "aaa");
    EXPECT_EQ(index->at(0).version(), "1:1.0-1");
    EXPECT_EQ(index->at(0).number(NumberField::ISize), 1234);
    EXPECT_EQ(index->at(0).text(TextField::Desc), std::nullopt);
    EXPECT_EQ(index->at(0).list(ListField::Groups), std::vector<std::string_view>{"base"});
    EXPECT_EQ(index->at(0).list(ListField::Licenses), std::vector<std::string_view>{"MIT"});
    auto bbb = index->find("bbb");
    ASSERT_TRUE(bbb);
    EXPECT_EQ(bbb->text(TextField::Desc), "second");
    EXPECT_EQ(bbb->list(ListField::Depends), (std::vector<std::string_view>{"aaa>=1", "glibc"}));
    EXPECT_FALSE(index->find("aa"));
    EXPECT_FALSE(index->find("ccc"));

    auto refused = SyncIndex::from_string(sample_index(Verdict::Invalid));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->verdict(), Verdict::Invalid);
    EXPECT_EQ(refused->reason(), "refused");
    EXPECT_EQ(refused->size(), 0u);
}

// An index of many packages, over several blocks, with sources.
std::string large_index() {
    IndexBuilder builder;
    for (size_t i = 0; i < 3000; ++i) {
        std::string name = "pkg" + std::to_string(10000 + i);
        uint32_t p = builder.package(name, std::to_string(i) + ".0-1");
        builder.set(p, TextField::Desc, "the package " + name + std::string(i % 90, '.'));
        builder.set(p, TextField::Url, "https://example.org/" + name);
        builder.set(p, NumberField::ISize, static_cast<int64_t>(i * 1000));
        builder.add(p, ListField::Depends, "dep" + std::to_string(i % 17));
        builder.add(p, ListField::Provides, "so" + std::to_string(i));
        builder.source(name + "-1", FileIdentity{1, i, 2, 3, 4, 1});
    }
    IndexKey key;
    key.siglevel = 9;
    return builder.finish(key, Verdict::Readable, "");
}

// Everything an index answers, as one text.
std::string walk(const SyncIndex& index) {
    std::string out = std::string(index.reason()) + "|";
    for (size_t i = 0; i < index.size(); ++i) {
        PackageView p = index.at(i);
        out += std::string(p.name()) + " " + std::string(p.version());
        for (auto field : {TextField::Desc, TextField::Url, TextField::Filename})
            out.append(" ").append(owned_text(p, field).value_or("-"));
        out.append(" ").append(std::to_string(p.number(NumberField::ISize)));
        for (auto list : {ListField::Depends, ListField::Provides, ListField::Groups}) {
            for (auto item : p.list(list)) out.append(" ").append(item);
        }
        auto found = index.find(p.name());
        out += found ? std::string(found->name()) : std::string("?");
        out += "\n";
    }
    for (size_t i = 0; i < index.source_count(); ++i)
        out += std::string(index.source(i).first) + std::to_string(index.source(i).second.inode);
    return out;
}

// Damage outside the header and the table of checksums is found where it
// is read: a block that fails answers, from then on, from the index built
// again, so that what a query read before and after is the same as from a
// sound index. Bytes a third of a block apart in an index of many blocks,
// read from the start (the damage met early or late in a walk); those among
// the names are refused when it is opened.
TEST(SyncIndex, ADamagedBlockIsRefusedWhenReadAndTheRebuildAnswers) {
    std::string good = large_index();
    auto sound = SyncIndex::from_string(good);
    ASSERT_TRUE(sound) << sound.error().message;
    std::string expected = walk(*sound);
    EXPECT_FALSE(sound->fell_back());
    size_t step = INDEX_BLOCK / 3;
    size_t opened = 0;
    for (size_t at = 0; at < good.size(); at += step) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        auto index = SyncIndex::from_string(bad);
        if (!index) continue;  // the header, its checksums, their table
        ++opened;
        int rebuilds = 0;
        index->on_damage([&] {
            ++rebuilds;
            return std::optional(good);
        });
        EXPECT_EQ(walk(*index), expected) << "byte " << at;
        EXPECT_TRUE(index->fell_back()) << "byte " << at;
        EXPECT_EQ(rebuilds, 1);
    }
    EXPECT_GT(opened, 0u);
    // Without a rebuild the damaged part reads as nothing, never as bytes.
    std::string bad = good;
    bad[440 + (good.size() - 440) / 2] ^= 0x01;  // inside the tables
    auto index = SyncIndex::from_string(bad);
    ASSERT_TRUE(index);
    EXPECT_NE(walk(*index), expected);
    EXPECT_TRUE(index->fell_back());
}

// Whatever is wrong with the frame or the names is refused when it is
// opened: every length cut, bytes of another kind, another format, and a
// damaged byte anywhere in an index whose one block holds its names.
TEST(SyncIndex, ACutOrForeignFileIsRefused) {
    std::string good = sample_index();
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(SyncIndex::from_string(bad)) << "byte " << at;
    }
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(SyncIndex::from_string(good.substr(0, length))) << "length " << length;
    EXPECT_FALSE(SyncIndex::from_string(good + "x"));
    EXPECT_FALSE(SyncIndex::from_string(std::string(4096, '\0')));
    EXPECT_FALSE(SyncIndex::from_string("not an index at all"));
}

// libalpm's view of a local database directory: name, version and
// installed size of each package, in its order.
std::vector<std::string> libalpm_local(const fs::path& db_path) {
    alpm_errno_t err{};
    alpm_handle_t* handle = alpm_initialize("/", db_path.c_str(), &err);
    EXPECT_NE(handle, nullptr) << alpm_strerror(err);
    if (handle == nullptr) return {};
    std::vector<std::string> rows;
    for (alpm_list_t* i = alpm_db_get_pkgcache(alpm_get_localdb(handle)); i != nullptr;
         i = i->next) {
        auto* p = static_cast<alpm_pkg_t*>(i->data);
        rows.push_back(std::string(alpm_pkg_get_name(p)) + " " + alpm_pkg_get_version(p) + " " +
                       std::to_string(alpm_pkg_get_isize(p)));
    }
    alpm_release(handle);
    return rows;
}

std::vector<std::string> our_local(const fs::path& db_path) {
    std::string local = (db_path / "local").string();
    auto entries = read_local_entries(local);
    EXPECT_TRUE(entries);
    std::vector<std::string> rows;
    for (const auto& e : entries.value_or(std::vector<LocalEntry>{}))
        rows.push_back(e.name + " " + e.version + " " +
                       std::to_string(local_installed_size(local, e)));
    return rows;
}

// One package's entry, found without reading the others: the one
// read_local_entries gives for that name, among names that begin alike and
// a name repeated (the first in the directory's order counts).
TEST(LocalEntries, OnePackageIsTheEntryTheWholeReadGives) {
    test::TempDir dir;
    auto local = dir.path() / "local";
    for (const char* name : {"a-1.0-1", "a-b-2.0-1", "a-b-3.0-1", "ab-1.0-1", "a-b-c-1.0-1"})
        fs::create_directories(local / name);
    test::write_text(local / "abc-1.0-1", "not a directory");
    auto all = read_local_entries(local.string());
    ASSERT_TRUE(all);
    for (const char* name : {"a", "a-b", "ab", "a-b-c", "abc", "b", "a-"}) {
        SCOPED_TRACE(name);
        auto found = find_local_entry(local.string(), name);
        auto expected = std::ranges::find(*all, std::string(name), &LocalEntry::name);
        ASSERT_EQ(found.has_value(), expected != all->end());
        if (found) {
            EXPECT_EQ(found->directory, expected->directory);
        }
    }
    EXPECT_FALSE(find_local_entry((dir.path() / "missing").string(), "a"));
}

// The local database as libalpm reads it: which entries are packages, their
// order, and the installed size from each desc, also where the desc is odd.
TEST(LocalEntries, SameAsLibalpm) {
    const std::vector<std::string> descs = {
        "%NAME%\nbash\n\n%SIZE%\n8000000\n\n",
        "%SIZE%\n12\n\n%SIZE%\n34\n\n",
        "%DESC%\n%SIZE%\n\n%SIZE%\n5\n",  // a value that looks like a key
        "%SIZE%\n",                       // the key read again at the end
        "%SIZE%",
        "%SIZE%\nabc\n",
        "%SIZE%\n 7\n",
        "%SIZE%\n99999999999999999999\n",
        "%GROUPS%\n%SIZE%\n9\n\n%SIZE%\n1\n",                   // list items are not keys
        "%VALIDATION%\npgp\n%SIZE%\n2\n",                       // a list ended by the end
        std::string(1500, 'x') + "\n%SIZE%\n3\n",               // a long line read in pieces
        "%DESC%\n" + std::string(1100, 'd') + "%SIZE%\n\n4\n",  // its tail read as a key
        std::string(1022, 'y') + "\n%SIZE%\n8\n",
        std::string(1023, 'y') + "\n%SIZE%\n8\n",
        "",
        std::string("%SIZE%\n6\0junk\n", 14),
        std::string("%SI\0ZE%\n6\n", 11),
    };
    test::TempDir dir;
    auto db = dir.path() / "db";
    test::write_text(db / "local/ALPM_DB_VERSION", "9\n");
    for (size_t i = 0; i < descs.size(); ++i) {
        std::string name = "pkg" + std::to_string(100 + i) + "-1.0-1";
        test::write_text(db / "local" / name / "desc", descs[i]);
    }
    fs::create_directories(db / "local/nodesc-1.0-1");
    fs::create_directories(db / "local/noversion");
    fs::create_directories(db / "elsewhere/linked-2.0-1");
    fs::create_directory_symlink(db / "elsewhere/linked-2.0-1", db / "local/linked-2.0-1");
    fs::create_symlink(db / "nowhere", db / "local/dangling-1.0-1");
    test::write_text(db / "local/afile-1.0-1", "not a directory");
    auto expected = libalpm_local(db);
    EXPECT_EQ(expected.size(), descs.size() + 2);
    EXPECT_EQ(our_local(db), expected);

    auto real = test::real_data_dir();
    for (const auto& system : fs::directory_iterator(real / "localdb")) {
        SCOPED_TRACE(system.path().string());
        test::TempDir copy;
        test::copy_tree(system.path() / "local", copy.path() / "local");
        if (!fs::exists(copy.path() / "local/ALPM_DB_VERSION"))
            test::write_text(copy.path() / "local/ALPM_DB_VERSION", "9\n");
        EXPECT_EQ(our_local(copy.path()), libalpm_local(copy.path()));
    }
}

}  // namespace
}  // namespace tessera::db

/*
 * Calls the mirror code directly, with no server and no child process: the feed decoder, the
 * number parser for headers, the probe address, the mirrorlist parser and writer, and the decoder
 * for entries to be saved. Most tests loop over a table of inputs and expected results and print
 * the input when a case fails. The decoders return either a value or an error, so success is
 * asserted before the value is read. Parser and writer are also checked against each other:
 * entries that are written out must read back equal.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "handlers/mirrors/feed.hpp"
#include "handlers/mirrors/test_mirror.hpp"
#include "support/paths.hpp"
#include "system/entries_decode.hpp"
#include "system/mirror_list.hpp"
#include "system/mirror_list_text.hpp"
#include "util/number.hpp"

namespace tessera::handlers::mirrors {
namespace {

namespace fs = std::filesystem;
using test::read_text;

TEST(FeedDecode, AcceptedDocuments) {
    // The url is the one field a mirror must have, and it may be empty.
    auto only_url = decode_mirror_status(R"({"urls":[{"url":""}]})");
    ASSERT_TRUE(only_url) << only_url.error().message;
    // The decoded entry is moved from, so it must not be read again. The conversion turns flags
    // that may be absent into plain booleans, while the other fields stay optional.
    auto status = to_mirror_status(std::move(only_url->urls.at(0)));
    EXPECT_EQ(status.url, "");
    EXPECT_FALSE(status.country || status.delay || status.score || status.active || status.ipv4 ||
                 status.ipv6);

    // An empty list of mirrors is valid, and so is a feed without last_check.
    auto empty = decode_mirror_status(R"({"urls":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->urls.empty());
    EXPECT_FALSE(empty->last_check);

    // Unknown keys are skipped at both levels, here cutoff, num, details and URL. Keys are
    // case-sensitive, so "URL" neither fills url nor counts as its duplicate. A whole number is
    // accepted for score, a negative delay is kept, and last_sync stays text that is not checked
    // as a date.
    auto full = decode_mirror_status(
        R"({"cutoff":86400,"urls":[{"url":"https://m/","country":"Germany","country_code":"DE",)"
        R"("last_sync":"not a date","delay":-5,"score":2,"completion_pct":0.5,"active":null,"ipv4":true,)"
        R"("ipv6":false,"details":{"a":[1,2]},"URL":"x"}],"last_check":"2026-05-11T20:23:19.344Z","num":[null]})");
    ASSERT_TRUE(full) << full.error().message;
    auto m = to_mirror_status(std::move(full->urls.at(0)));
    EXPECT_EQ(m.country, "Germany");
    EXPECT_EQ(m.last_sync, "not a date");
    EXPECT_EQ(m.delay, -5);
    EXPECT_EQ(m.score, 2.0);
    EXPECT_EQ(m.completion_pct, 0.5);
    EXPECT_FALSE(m.active);  // null is absent, absent is false
    EXPECT_TRUE(m.ipv4);
    EXPECT_EQ(full->last_check, "2026-05-11T20:23:19.344Z");

    // Both structures may also be written as arrays, with the fields in a fixed order and none
    // left out. The outer one holds the mirrors and last_check; a mirror holds ten values, of
    // which active is the eighth, at index 7.
    auto positional = decode_mirror_status(
        R"([[["https://p/",null,null,null,null,null,null,true,null,null]],null])");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->urls.at(0).url, "https://p/");
    EXPECT_EQ(positional->urls.at(0).active, true);
}

TEST(FeedDecode, RefusedDocuments) {
    // Null is refused for urls and url, which are required. A repeated key is refused even when
    // its first value was null, as with country, so the decoder cannot tell a repeat by whether
    // the field is already filled. The integer 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer holds. In "[[]]" the length of 1 is that of the outer array. One bad mirror
    // refuses the whole feed, even after a good one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "missing field `urls`"},
        {R"({"urls":null})", "invalid type: null, expected a list of mirrors for `urls`"},
        {R"({"urls":[{}]})", "missing field `url`"},
        {R"({"urls":[{"URL":"x"}]})", "missing field `url`"},
        {R"({"urls":[{"url":null}]})", "invalid type: null, expected a string for `url`"},
        {R"({"urls":[{"url":"a","url":"a"}]})", "duplicate field `url`"},
        {R"({"urls":[{"url":"a","country":null,"country":"DE"}]})", "duplicate field `country`"},
        {R"({"urls":[],"urls":[]})", "duplicate field `urls`"},
        {R"({"urls":[{"url":"a","delay":1.5}]})",
         "invalid type: floating point `1.5`, expected a signed 64-bit integer for `delay`"},
        {R"({"urls":[{"url":"a","delay":9223372036854775808}]})",
         "invalid type: integer `9223372036854775808`, expected a signed 64-bit integer for "
         "`delay`"},
        {R"({"urls":[{"url":"a","delay":"5"}]})",
         "invalid type: string \"5\", expected a signed 64-bit integer for `delay`"},
        {R"({"urls":[{"url":"a","score":"1"}]})",
         "invalid type: string \"1\", expected a number for `score`"},
        {R"({"urls":[{"url":"a","active":1}]})",
         "invalid type: integer `1`, expected a boolean for `active`"},
        {R"({"urls":[{"url":1}]})", "invalid type: integer `1`, expected a string for `url`"},
        {R"({"urls":[["a",null,null,null,null,null,null,null,null]]})",
         "invalid length 9, expected struct ApiMirror with 10 elements"},
        {R"({"urls":[["a",null,null,null,null,null,null,null,null,null,null]]})",
         "invalid length 11, expected struct ApiMirror with 10 elements"},
        {R"([[]])", "invalid length 1, expected struct ApiMirrorStatus with 2 elements"},
        {R"({"urls":[{"url":"good"},{"url":"bad","ipv6":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean for `ipv6`"},
        {"[]", "invalid length 0, expected struct ApiMirrorStatus with 2 elements"},
        {"7", "invalid type: integer `7`, expected struct ApiMirrorStatus"},
    };
    for (const auto& [text, message] : cases) {
        auto feed = decode_mirror_status(text);
        ASSERT_FALSE(feed) << text;
        // The text is compared exactly because the mirror-status command prints it as its "caused
        // by" line.
        EXPECT_EQ(feed.error().message, message) << text;
    }
    // Only the refusal is checked here, not the wording for malformed JSON.
    EXPECT_FALSE(
        decode_mirror_status(R"({"urls":[],"x":[1,}})"));  // a skipped value must be well-formed
}

TEST(FeedDecode, RealFeeds) {
    auto real = test::real_data_dir();
    // Exact counts from saved feeds would reveal a decoder that dropped mirrors without an error.
    for (auto [file, count, last_check] :
         {std::tuple{"2021-01-11-status.json", 794u, "2021-01-11T07:42:47.059Z"},
          std::tuple{"2026-05-11-status.json", 1205u, "2026-05-11T20:23:19.344Z"}}) {
        auto feed = decode_mirror_status(read_text(real / "mirrorstatus" / file));
        ASSERT_TRUE(feed) << file << ": " << feed.error().message;
        EXPECT_EQ(feed->urls.size(), count);
        EXPECT_EQ(feed->last_check, last_check);
    }
}

TEST(HeaderNumber, Table) {
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. One more gives no value
    // instead of wrapping round to 0. A single leading plus is accepted; spaces, a minus sign,
    // fractions and hexadecimal are not.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"131072", 131072},
        {"+5", 5},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"-5", std::nullopt},
        {"5.0", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"0x10", std::nullopt},
    };
    // The quotes in the message make an empty text or a stray space visible.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(util::parse_header_number(text), value) << "'" << text << "'";
}

TEST(MirrorProbe, AddressTable) {
    // Placeholders are replaced wherever they stand, so "$arch/$repo" gives x86_64/core, and
    // core.db is then appended. An address without placeholders is taken as a base and gets
    // core/os/x86_64/core.db, with one slash between whether or not it ended in one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://m.example/archlinux/$repo/os/$arch",
         "https://m.example/archlinux/core/os/x86_64/core.db"},
        {"https://m.example/archlinux/", "https://m.example/archlinux/core/os/x86_64/core.db"},
        {"https://m.example/archlinux", "https://m.example/archlinux/core/os/x86_64/core.db"},
        {"http://m.example/$arch/$repo", "http://m.example/x86_64/core/core.db"},
    };
    // The architecture is passed in, so the results do not depend on the machine that runs the
    // test.
    for (const auto& [url, probe] : cases) EXPECT_EQ(mirror_probe_url(url, "x86_64"), probe) << url;
}

using Entries = std::vector<models::MirrorEntry>;

TEST(MirrorList, ParsesAsPacmanReadsIt) {
    // A comment belongs to the entries below it until a blank line or another comment. "Germany"
    // therefore covers three entries, since a commented-out Server line is a disabled entry and
    // not a new comment. "Greece" is dropped by the blank line after it, and "a note" applies to
    // the entry that follows. Spaces around a line or its equals sign do not matter.
    auto entries = system::parse_mirror_list(
        "##\n"
        "## Arch Linux repository mirrorlist\n"
        "##\n"
        "\n"
        "## Germany\n"
        "#Server = https://de1.example/$repo/os/$arch\n"
        "  Server=https://de2.example/$repo/os/$arch  \n"
        "# Server = http://de3.example/$repo/os/$arch\n"
        "\n"
        "Server = https://plain.example/$repo\n"
        "## Greece\n"
        "\n"
        "Server = https://after-blank.example/$repo\n"
        "# a note\n"
        "Server = https://noted.example/$repo\n"
        "Server\n"
        "Server =\n"
        "Include = /etc/pacman.d/other\n");
    // The last three lines give no entry: a Server without an equals sign, one without a value,
    // and an Include, which is not followed.
    EXPECT_EQ(entries, (Entries{
                           {"https://de1.example/$repo/os/$arch", false, "Germany"},
                           {"https://de2.example/$repo/os/$arch", true, "Germany"},
                           {"http://de3.example/$repo/os/$arch", false, "Germany"},
                           {"https://plain.example/$repo", true, std::nullopt},
                           {"https://after-blank.example/$repo", true, std::nullopt},
                           {"https://noted.example/$repo", true, "a note"},
                       }));
    EXPECT_TRUE(system::parse_mirror_list("").empty());
}

TEST(MirrorList, HeaderIsTheCommentsBeforeTheFirstEntry) {
    // A disabled Server line counts as the first entry too, so it ends the header. Lines that are
    // neither comments nor entries are left out of the header, and so is a blank line at its end.
    // Comments after the first entry are not part of it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"##\n## Arch Linux mirrorlist\n##\n\n## Germany\nServer = https://a/\n",
         "##\n## Arch Linux mirrorlist\n##\n"},
        // The comment directly above the first entry is the entry's.
        {"# header\n# Germany\nServer = https://a/\n", "# header\n"},
        {"# header\n\nServer = https://a/\n", "# header\n"},
        {"# only comments\n", "# only comments\n"},
        {"stray words\n# kept\n\n#Server = https://a/\n", "# kept\n"},
        {"Server = https://a/\n# after\n", ""},
        // A blank line left last once the other lines are passed over.
        {"# kept\n \nstray words\n", "# kept\n"},
        {"", ""},
    };
    for (const auto& [text, header] : cases) {
        EXPECT_EQ(system::mirror_list_header(text), header) << text;
        auto entries = system::parse_mirror_list(text);
        // Written after it, it reads back as itself.
        std::string written = system::format_mirror_list(entries, header);
        // The writer has to keep the header apart from the first entry. Placed directly above it,
        // "# header" would read back as the comment of an entry that had none.
        EXPECT_EQ(system::parse_mirror_list(written), entries) << text;
        // For an empty header nothing is asserted about what stands above the entries in the
        // written text.
        if (!header.empty()) {
            EXPECT_EQ(system::mirror_list_header(written), header) << text;
        }
    }
}

TEST(MirrorList, RealListsHaveTheirCounts) {
    auto real = test::real_data_dir();
    // Each row gives the enabled count first and then the disabled one. The reflector list, for
    // example, has 136 and 77, so 213 entries in all.
    const std::vector<std::tuple<std::string, size_t, size_t>> cases = {
        {"2025-10-21-official-all.mirrorlist", 0, 809},
        {"2024-07-17-official-all.mirrorlist", 0, 915},
        {"2017-12-01-package-default-by-score.mirrorlist", 255, 0},
        {"2026-03-ranked-plain.mirrorlist", 606, 0},
        {"2023-10-10-rate-mirrors.mirrorlist", 404, 0},
        {"2021-05-25-reflector-plus-official.mirrorlist", 136, 77},
        {"third-party/chaotic-mirrorlist", 21, 1},
        {"third-party/blackarch-mirrorlist", 1, 106},
        {"third-party/archlinuxcn-mirrorlist", 0, 37},
    };
    for (const auto& [file, enabled, disabled] : cases) {
        auto entries = system::parse_mirror_list(read_text(real / "mirrorlist" / file));
        size_t on = 0;
        for (const auto& e : entries) on += e.enabled ? 1 : 0;
        EXPECT_EQ(on, enabled) << file;
        // Each entry is either enabled or disabled, so the remainder is the disabled count.
        // Checking both also fixes the total.
        EXPECT_EQ(entries.size() - on, disabled) << file;
    }
    // This list starts with a header of its own, so the first entry's comment shows that the
    // header was not taken for it.
    auto official = system::parse_mirror_list(
        read_text(real / "mirrorlist/2025-10-21-official-all.mirrorlist"));
    EXPECT_EQ(official.front().comment, "Worldwide");
    // What is written reads back the same.
    EXPECT_EQ(system::parse_mirror_list(system::format_mirror_list(official)), official);
}

TEST(MirrorList, EntriesThatCannotBeSaved) {
    // One enabled entry is enough, and the disabled ones may use ftp or file addresses. White
    // space is allowed in an address only before a trailing "#" part, which may be empty, as after
    // the two tabs.
    EXPECT_TRUE(system::check_entries({{"https://a/$repo", true, "Germany"},
                                       {"ftp://b/", false, std::nullopt},
                                       {"file:///srv/repo", false, std::nullopt},
                                       {"https://c/$repo # preferred", true, std::nullopt},
                                       {"https://d/$repo\t\t#", true, std::nullopt}}));
    // A list needs at least one enabled entry, so an empty one is refused. A newline in an address
    // or a comment would start another line in the file. A comment must also be unpadded and not
    // empty; having none is expressed by nullopt. A trailing "# c" excuses neither a space nor a
    // newline elsewhere, and it cannot stand without an address before it.
    const std::vector<Entries> refused = {
        {},
        {{"https://a/", false, std::nullopt}},
        {{"gopher://a/", true, std::nullopt}},
        {{"https://a/ b", true, std::nullopt}},
        {{"https://a/\nServer = https://evil/", true, std::nullopt}},
        {{"https://a/", true, "two\nlines"}},
        {{"https://a/", true, " padded"}},
        {{"https://a/", true, ""}},
        {{"https://a/ b # c", true, std::nullopt}},
        {{"https://a/ # c\nServer = https://evil/", true, std::nullopt}},
        {{" # c", true, std::nullopt}},
    };
    for (const auto& entries : refused)
        EXPECT_FALSE(system::check_entries(entries)) << entries.size();
}

TEST(MirrorEntriesDecode, AcceptedDocuments) {
    // Decoding checks the shape alone: "b" passes as an address and an empty list is accepted,
    // though check_entries refuses a list with no entries. A null comment is the same as none. The
    // repeated "z" is accepted because it lies inside the skipped value of an unknown key.
    const std::vector<std::pair<std::string, Entries>> cases = {
        {"[]", {}},
        {R"([{"url":"https://a/","enabled":true},{"url":"b","enabled":false,"comment":null}])",
         {{"https://a/", true, std::nullopt}, {"b", false, std::nullopt}}},
        // Any key order; unknown keys skipped, whatever their value holds.
        {R"([{"comment":"Germany","x":{"y":[1,{"z":1,"z":2}]},"enabled":true,"url":"u"}])",
         {{"u", true, "Germany"}}},
    };
    for (const auto& [text, expected] : cases) {
        auto entries = system::decode_mirror_entries(text);
        ASSERT_TRUE(entries) << text << ": " << entries.error().message;
        EXPECT_EQ(*entries, expected) << text;
    }
}

TEST(MirrorEntriesDecode, RefusedDocuments) {
    // An entry must be an object here, unlike a mirror in the feed, which may also be an array.
    // The field enabled has no default, so leaving it out or giving null is an error. Repeated
    // keys are refused even when unknown, like "x", and a comment that was first null still counts
    // as given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "invalid type: an object, expected a list of mirror entries"},
        {"null", "invalid type: null, expected a list of mirror entries"},
        {"[1]", "invalid type: integer `1`, expected struct MirrorEntry"},
        {R"([["u",true,null]])", "invalid type: an array, expected struct MirrorEntry"},
        {R"([{"enabled":true}])", "missing field `url`"},
        {R"([{"url":"u"}])", "missing field `enabled`"},
        {R"([{"url":null,"enabled":true}])", "invalid type: null, expected a string for `url`"},
        {R"([{"url":"u","enabled":"yes"}])",
         "invalid type: string \"yes\", expected a boolean for `enabled`"},
        {R"([{"url":"u","enabled":null}])", "invalid type: null, expected a boolean for `enabled`"},
        {R"([{"url":"u","enabled":true,"comment":5}])",
         "invalid type: integer `5`, expected a string for `comment`"},
        {R"([{"url":"u","enabled":true,"url":"v"}])", "duplicate field `url`"},
        {R"([{"url":"u","enabled":true,"comment":null,"comment":"c"}])",
         "duplicate field `comment`"},
        {R"([{"url":"u","enabled":true,"x":1,"x":1}])", "duplicate field `x`"},
    };
    for (const auto& [text, message] : cases) {
        auto entries = system::decode_mirror_entries(text);
        ASSERT_FALSE(entries) << text;
        EXPECT_EQ(entries.error().message, message) << text;
    }
    // Empty text, a list that is cut short, and anything after the end of the list are refused;
    // their messages are not compared.
    for (const std::string text : {"", "[", R"([{"url":"u","enabled":true}] [])"})
        EXPECT_FALSE(system::decode_mirror_entries(text)) << text;
}

}  // namespace
}  // namespace tessera::handlers::mirrors

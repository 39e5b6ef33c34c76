/*
 * Tests the small helpers that the rest of the program builds on: lowercasing and searching text,
 * strict number parsing, stable sorting, paths under a sysroot, UTC stamps, error chains and
 * symbols loaded at run time. Most tests are tables of inputs with expected results chosen at the
 * edges of what a helper accepts. Lowercasing of ASCII is compared with ICU as well.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/number.hpp"
#include "util/shared_library.hpp"
#include "util/sort.hpp"
#include "util/sysroot.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tessera::util {
namespace {

// The reference for to_lower. The root locale keeps language-specific rules, such as the Turkish
// dotless i, out of the result.
std::string icu_lower(const std::string& text) {
    auto unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

TEST(ToLower, FullUnicodeMapping) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Linux-LTS_6.1", "linux-lts_6.1"},
        {"ÄÖÜ Straße", "äöü straße"},
        {"ÆSIR", "æsir"},
        // Full mapping: one character becomes two (i and a combining dot).
        {"İstanbul", "i\xCC\x87stanbul"},
        // Final sigma follows its context.
        {"ΟΔΟΣ", "οδος"},
        {"\xFF"
         "A",
         "\xEF\xBF\xBD"
         "a"},  // an invalid byte becomes U+FFFD
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_lower(input), expected) << "input: " << input;
    }
}

TEST(ToLower, AsciiFastPathAgreesWithIcu) {
    std::string all;
    // Every ASCII character except NUL goes in as one string.
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    EXPECT_EQ(to_lower(all), icu_lower(all));
}

TEST(ContainsLowered, MatchesAnyCase) {
    EXPECT_TRUE(contains_lowered("The GNU Bourne Again shell", "bourne"));
    // Only the first argument is lowered by the call. The second must be lowercase already, hence
    // the to_lower around it.
    EXPECT_TRUE(contains_lowered("Ünïcödé tool", to_lower("ÜNÏ")));
    // An empty search text is found in anything.
    EXPECT_TRUE(contains_lowered("anything", ""));
    EXPECT_FALSE(contains_lowered("bash", "zsh"));
}

TEST(ParseUnsignedDecimal, DigitsOnly) {
    // Leading zeros are accepted, but no sign, space, prefix, point or exponent. The largest
    // 64-bit value still parses, and one more gives nullopt instead of wrapping round to 0.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"50", 50},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_unsigned_decimal(input), expected) << "input: '" << input << "'";
    }
}

TEST(SortWithDirection, StableAndReversible) {
    using Item = std::pair<int, char>;
    auto by_number = [](const Item& a, const Item& b) { return a.first < b.first; };
    std::vector<Item> items{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}};

    auto ascending = items;
    sort_with_direction(ascending, true, by_number);
    EXPECT_EQ(ascending, (std::vector<Item>{{1, 'b'}, {1, 'd'}, {2, 'a'}, {2, 'c'}}));

    auto descending = items;
    // Descending is not ascending read backwards: equal items keep their input order, so {2, 'a'}
    // stays before {2, 'c'}, where a plain reversal would swap them.
    sort_with_direction(descending, false, by_number);
    EXPECT_EQ(descending, (std::vector<Item>{{2, 'a'}, {2, 'c'}, {1, 'b'}, {1, 'd'}}));
}

TEST(Sysroot, TakesPathsUnderTheDirectory) {
    EXPECT_EQ(under(Sysroot{"/"}, "/etc/pacman.conf"), "/etc/pacman.conf");
    EXPECT_EQ(under(Sysroot{"/srv/root"}, "/etc/pacman.conf"), "/srv/root/etc/pacman.conf");
    // The slash between root and path is never doubled, and one at the end of the path is kept.
    EXPECT_EQ(under(Sysroot{"/srv/root/"}, "/var/lib/pacman/"), "/srv/root/var/lib/pacman/");
    // A path without a leading slash gets one, so it cannot run into the directory's name.
    EXPECT_EQ(under(Sysroot{"/srv/root"}, "etc/x"), "/srv/root/etc/x");
}

// The backups' names: the same fields as the ISO form, four-digit years only.
TEST(BasicUtc, WritesTheCompactForm) {
    EXPECT_EQ(basic_utc(0), "19700101T000000");
    EXPECT_EQ(basic_utc(1'767'225'599), "20251231T235959");
    EXPECT_EQ(basic_utc(253'402'300'799), "99991231T235959");
    // One second later the year is 10000, which no longer fits four digits, so there is no name to
    // give.
    EXPECT_EQ(basic_utc(253'402'300'800), std::nullopt);
    EXPECT_EQ(iso_utc(1'767'225'599), "2025-12-31T23:59:59Z");
}

TEST(Error, CausesFollowOutermostFirst) {
    auto inner = make_error("Failed to read included file /x", "No such file or directory");
    auto outer = make_error("Failed to read pacman configuration from /etc/pacman.conf", inner);
    // The inner error's message becomes the first cause and its own causes follow. The outer
    // message is not repeated among them.
    EXPECT_EQ(outer.causes, (std::vector<std::string>{"Failed to read included file /x",
                                                      "No such file or directory"}));
}

// A library loaded when first called that cannot be had ends the program as
// the dynamic loader would; one that can gives its function.
TEST(SharedLibrary, AMissingLibraryOrSymbolExitsWith127) {
    EXPECT_NE(library_symbol("libc.so.6", "strlen"), nullptr);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // pattern is matched against what the child wrote to stderr, and stops before the loader's own
    // wording.
    EXPECT_EXIT(library_symbol("libtessera-missing.so.0", "f"), ::testing::ExitedWithCode(127),
                "^tessera_backend: cannot load libtessera-missing.so.0: ");
    EXPECT_EXIT(library_symbol("libc.so.6", "tessera_no_such_function"),
                ::testing::ExitedWithCode(127),
                "^tessera_backend: cannot load tessera_no_such_function: ");
}

}  // namespace
}  // namespace tessera::util

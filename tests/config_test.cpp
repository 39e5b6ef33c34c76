/*
 * Pins down how a configuration document becomes an AppConfig and is written back, how the ignore
 * list is edited, which package names and schedule texts pass, and what timer drop-in results. The
 * decoding and encoding tests are tables: each row pairs an input with its exact result or
 * message. Encoded text is compared byte for byte, so a change in spacing, member order or
 * escaping fails here even where the meaning stays the same.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/timer_dropin.hpp"
#include "util/package_name.hpp"

namespace tessera::config {
namespace {

// Fills AppConfig by position: the ignored names first, then the schedule. Rows that leave out the
// schedule get a default-constructed one.
AppConfig with(std::vector<std::string> names, ScheduleConfig schedule = {}) {
    return AppConfig{std::move(names), std::move(schedule)};
}

// A struct may be given as an object or as an array of its fields in order, at both levels. Fields
// left out keep their defaults: [true,"check"] sets the first two and leaves "daily" and 0.
// Unknown keys are skipped with whatever they hold.
TEST(ConfigDecode, AcceptedDocuments) {
    const ScheduleConfig defaults;
    // The count reaches the top of the unsigned 64-bit range, 18446744073709551615; the refused
    // table holds the next number up.
    const std::vector<std::pair<std::string, AppConfig>> cases = {
        {"{}", with({})},
        {"[]", with({})},
        {R"({"schedule":{"mode":"upgrade"}})",
         with({}, {false, ScheduleMode::Upgrade, "daily", 0})},
        {R"({"ignored_packages":["b","a","b"]})",
         with({"b", "a", "b"})},  // order and duplicates kept
        {R"([["linux"]])", with({"linux"})},
        {R"({"schedule":[true,"check"]})", with({}, {true, ScheduleMode::Check, "daily", 0})},
        {R"({"schedule":[false,"upgrade","weekly",7]})",
         with({}, {false, ScheduleMode::Upgrade, "weekly", 7})},
        {R"([[], []])", with({})},
        {R"({"extra":{"nested":[1,{"a":null}]},"schedule":{"other":1.5,"max_packages":18446744073709551615}})",
         with({}, {false, ScheduleMode::Check, "daily", UINT64_MAX})},
        {R"({"Ignored_packages":null})", with({})},  // another key: skipped, even null
        {"\n {\"schedule\" : {\"enabled\" : true , \"schedule\":\"Mon *-*-* 03:00\"} } \n",
         with({}, {true, ScheduleMode::Check, "Mon *-*-* 03:00", 0})},
    };
    for (const auto& [text, expected] : cases) {
        auto config = decode_config(text);
        // The value is read on the next line, so a failed decode must end the test here. The
        // parser's message is printed with the document that caused it.
        ASSERT_TRUE(config) << text << ": " << config.error().message;
        EXPECT_EQ(*config, expected) << text;
    }
    // Rows built with `with({})` take their schedule from the same defaults as the decoder, so a
    // changed default would alter both sides and go unseen. This line spells the defaults out.
    EXPECT_EQ(defaults, (ScheduleConfig{false, ScheduleMode::Check, "daily", 0}));
}

// Each message names the value found, what was expected and the field, so the whole text is
// compared.
TEST(ConfigDecode, RefusedDocuments) {
    // The first error met decides. With "mode" given as null and then as "check", the null is
    // reported and not the duplicate, so a value is judged as it is read. An integer one past the
    // 64-bit range counts as floating point, yet is quoted with all its digits. An array may be
    // shorter than its struct but not longer: five schedule elements against four are refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ignored_packages":null})",
         "invalid type: null, expected a list of strings for `ignored_packages`"},
        {R"({"ignored_packages":["a",1]})",
         "invalid type: integer `1`, expected a string in `ignored_packages`"},
        {R"({"ignored_packages":[],"ignored_packages":[]})", "duplicate field `ignored_packages`"},
        {R"({"schedule":{"enabled":true,"enabled":true}})",
         "duplicate field `enabled` in `schedule`"},
        {R"({"schedule":{"mode":null,"mode":"check"}})",
         "invalid type: null, expected a string for `mode`"},
        {R"({"schedule":{"mode":"Check"}})",
         "unknown variant `Check`, expected `check` or `upgrade` for `mode`"},
        {R"({"schedule":{"mode":"check "}})",
         "unknown variant `check `, expected `check` or `upgrade` for `mode`"},
        {R"({"schedule":{"mode":{"check":null}}})",
         "invalid type: an object, expected a string for `mode`"},
        {R"({"schedule":{"max_packages":-1}})",
         "invalid value: integer `-1`, expected a non-negative integer for `max_packages`"},
        {R"({"schedule":{"max_packages":"5"}})",
         "invalid type: string \"5\", expected a non-negative integer for `max_packages`"},
        {R"({"schedule":{"max_packages":1.0}})",
         "invalid type: floating point `1.0`, expected a non-negative integer for `max_packages`"},
        {R"({"schedule":{"max_packages":18446744073709551616}})",
         "invalid type: floating point `18446744073709551616`, expected a non-negative integer for "
         "`max_packages`"},
        {R"({"schedule":{"enabled":"true"}})",
         "invalid type: string \"true\", expected a boolean for `enabled`"},
        {R"({"schedule":{"enabled":null}})",
         "invalid type: null, expected a boolean for `enabled`"},
        {R"({"schedule":null})",
         "invalid type: null, expected struct ScheduleConfig for `schedule`"},
        {R"({"schedule":[true,"check","daily",1,2]})",
         "invalid length 5, expected at most 4 elements in struct ScheduleConfig"},
        {R"([[],{},1])", "invalid length 3, expected at most 2 elements in struct AppConfig"},
        {R"([null])", "invalid type: null, expected a list of strings for `ignored_packages`"},
        {"null", "invalid type: null, expected struct AppConfig"},
        {"\"x\"", "invalid type: string \"x\", expected struct AppConfig"},
    };
    for (const auto& [text, message] : cases) {
        auto config = decode_config(text);
        // Only a failed result has an error to read on the next line, so a document wrongly
        // accepted ends the test here.
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error().message, message) << text;
    }
    // Malformed JSON, also inside a skipped value, and text after the document.
    for (const std::string text :
         {"", "{", R"({"x":[1,}})", "{} {}", R"({"a":tru})", "{\"a\":\"\xff\"}"}) {
        // Only the refusal is checked, not the wording. The byte 0xff can occur nowhere in UTF-8,
        // so a string holding it is refused when read, whereas the encoder repairs such bytes when
        // writing.
        EXPECT_FALSE(decode_config(text)) << text;
    }
}

TEST(ConfigEncode, WrittenFormRoundTrips) {
    AppConfig config =
        with({"linux", "nvidia"}, {true, ScheduleMode::Upgrade, "Sat *-*-* 04:00", 25});
    std::string text = encode_config(config);
    // Two spaces per level, members in a fixed order and one newline at the end.
    EXPECT_EQ(text,
              "{\n"
              "  \"ignored_packages\": [\n"
              "    \"linux\",\n"
              "    \"nvidia\"\n"
              "  ],\n"
              "  \"schedule\": {\n"
              "    \"enabled\": true,\n"
              "    \"mode\": \"upgrade\",\n"
              "    \"schedule\": \"Sat *-*-* 04:00\",\n"
              "    \"max_packages\": 25\n"
              "  }\n"
              "}\n");
    // The comparison holds only if decoding succeeded and gave an equal value, so no separate
    // check for success is needed.
    EXPECT_EQ(decode_config(text), config);
    EXPECT_EQ(decode_config(encode_config(AppConfig{})), AppConfig{});
}

// The file's text exactly as it has always been written (nlohmann's
// dump(2)): every kind of value the file holds, escapes in lower-case hex,
// text that is not UTF-8 repaired as in every printed record.
TEST(ConfigEncode, WrittenFormByteForByte) {
    std::string controls;
    // Adds the 31 control characters from 0x01 to 0x1f. NUL is tested in a row of its own, where
    // the length 7 (3 + 1 + 3) is given because a string made from the bare literal would end at
    // the NUL.
    for (char c = 1; c < 0x20; ++c) controls += c;
    controls += '\x7f';
    // In the row of bad sequences, a cut-off but so far valid sequence becomes one U+FFFD, as
    // \xe2\x82 does. Bytes that cannot belong together are replaced one by one: \xc0\xaf gives
    // two, the surrogate \xed\xa0\x80 three, and \xf4\x90\x80\x80, above the last code point,
    // four.
    const std::vector<std::pair<AppConfig, std::string>> cases = {
        // defaults: the empty list on one line
        {AppConfig{},
         "{\n"
         "  \"ignored_packages\": [],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": false,\n"
         "    \"mode\": \"check\",\n"
         "    \"schedule\": \"daily\",\n"
         "    \"max_packages\": 0\n"
         "  }\n"
         "}\n"},
        // the largest count
        {with({"linux"}, {true, ScheduleMode::Upgrade, "Sat *-*-* 04:00", UINT64_MAX}),
         "{\n"
         "  \"ignored_packages\": [\n"
         "    \"linux\"\n"
         "  ],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": true,\n"
         "    \"mode\": \"upgrade\",\n"
         "    \"schedule\": \"Sat *-*-* 04:00\",\n"
         "    \"max_packages\": 18446744073709551615\n"
         "  }\n"
         "}\n"},
        // every escape; DEL as it is
        {with({"a\"b\\c/d", controls, std::string("nul\0end", 7)},
              {false, ScheduleMode::Check, "\b\f\n\r\t", 1}),
         "{\n"
         "  \"ignored_packages\": [\n"
         "    \"a\\\"b\\\\c/d\",\n"
         "    "
         "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\"
         "u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
         "\\u001d\\u001e\\u001f\x7f"
         "\",\n"
         "    \"nul\\u0000end\"\n"
         "  ],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": false,\n"
         "    \"mode\": \"check\",\n"
         "    \"schedule\": \"\\b\\f\\n\\r\\t\",\n"
         "    \"max_packages\": 1\n"
         "  }\n"
         "}\n"},
        // other scripts as they are, not escaped
        {with({"\xc3\xbcn\xc3\xaf", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80", "\xef\xbf\xbd"},
              {true, ScheduleMode::Check, "\xe2\x80\xa8", 0}),
         "{\n"
         "  \"ignored_packages\": [\n"
         "    \"\xc3"
         "\xbc"
         "n\xc3"
         "\xaf"
         "\",\n"
         "    \"\xe6"
         "\xbc"
         "\xa2"
         "\",\n"
         "    \"\xf0"
         "\x9f"
         "\x98"
         "\x80"
         "\",\n"
         "    \"\xef"
         "\xbf"
         "\xbd"
         "\"\n"
         "  ],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": true,\n"
         "    \"mode\": \"check\",\n"
         "    \"schedule\": \"\xe2"
         "\x80"
         "\xa8"
         "\",\n"
         "    \"max_packages\": 0\n"
         "  }\n"
         "}\n"},
        // each bad sequence: U+FFFD
        {with({"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "x\xf4\x90\x80\x80y", "\xe2\x82"},
              {false, ScheduleMode::Upgrade, "bad\xfe", 0}),
         "{\n"
         "  \"ignored_packages\": [\n"
         "    \"\xef"
         "\xbf"
         "\xbd"
         "\",\n"
         "    \"a\xef"
         "\xbf"
         "\xbd"
         "\",\n"
         "    \"\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "\",\n"
         "    \"\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "\",\n"
         "    \"x\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "\xef"
         "\xbf"
         "\xbd"
         "y\",\n"
         "    \"\xef"
         "\xbf"
         "\xbd"
         "\"\n"
         "  ],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": false,\n"
         "    \"mode\": \"upgrade\",\n"
         "    \"schedule\": \"bad\xef"
         "\xbf"
         "\xbd"
         "\",\n"
         "    \"max_packages\": 0\n"
         "  }\n"
         "}\n"},
        // empty texts
        {with({"", "", " "}, {false, ScheduleMode::Check, "", 0}),
         "{\n"
         "  \"ignored_packages\": [\n"
         "    \"\",\n"
         "    \"\",\n"
         "    \" \"\n"
         "  ],\n"
         "  \"schedule\": {\n"
         "    \"enabled\": false,\n"
         "    \"mode\": \"check\",\n"
         "    \"schedule\": \"\",\n"
         "    \"max_packages\": 0\n"
         "  }\n"
         "}\n"},
    };
    // Only writing is checked. Repaired text cannot round-trip, since \xff would come back as
    // U+FFFD.
    for (const auto& [config, expected] : cases) EXPECT_EQ(encode_config(config), expected);
}

TEST(IgnoreList, AddAndRemoveByExactName) {
    AppConfig config = with({"a", "b", "c"});
    // Neither letter case nor a trailing space is forgiven, and the count of 0 tells the caller
    // that nothing was removed.
    EXPECT_EQ(config.remove_ignored("B"), 0u);
    EXPECT_EQ(config.remove_ignored("b "), 0u);
    EXPECT_EQ(config.remove_ignored("b"), 1u);
    EXPECT_EQ(config.ignored_packages, (std::vector<std::string>{"a", "c"}));
    // Adding a name already present returns false and leaves the list alone. "A" differs from "a",
    // so it goes in, at the end.
    EXPECT_FALSE(config.add_ignored("a"));
    EXPECT_TRUE(config.add_ignored("A"));
    EXPECT_EQ(config.ignored_packages, (std::vector<std::string>{"a", "c", "A"}));
    AppConfig twice = with({"x", "y", "x"});
    // Duplicates can come from a decoded document, which keeps them, so removal takes out every
    // match: x, y, x gives 2 and leaves y.
    EXPECT_EQ(twice.remove_ignored("x"), 2u);
    EXPECT_EQ(twice.ignored_packages, (std::vector<std::string>{"y"}));
    AppConfig empty;
    EXPECT_EQ(empty.remove_ignored("x"), 0u);
}

TEST(PackageName, Table) {
    // Digits may come first, and the signs - . + @ _ are allowed within a name.
    for (const std::string name :
         {"linux", "lib32-gcc-libs", "python3.11", "gtk+", "foo@bar", "a_b", "0ad"}) {
        EXPECT_TRUE(util::is_valid_package_name(name)) << name;
    }
    // A leading '-' would let a name pass for a command's option, which is why "-rf" is refused
    // although '-' is fine further in. Letters outside ASCII are refused too.
    for (const std::string name :
         {"", "-rf", ".hidden", "a b", "a\nb", "a\tb", "a/b", "ünï", "a;b", "a*"}) {
        EXPECT_FALSE(util::is_valid_package_name(name)) << name;
    }
}

TEST(Schedule, TextThatCouldBreakTheUnitFile) {
    EXPECT_TRUE(check_schedule_text("Mon *-*-* 03:00"));
    // A unit file is read line by line, so the newline in "daily\nUnit=x.service" would turn the
    // rest into a setting of its own. An empty text is refused as well: an empty OnCalendar= only
    // clears the times set before it.
    for (const std::string& text : std::vector<std::string>{"", "daily\nUnit=x.service", "daily\r",
                                                            "a\x01", "tab\there", "del\x7f"}) {
        EXPECT_FALSE(check_schedule_text(text)) << text;
    }
    // In a systemd drop-in, OnCalendar= adds to the times already set. The empty assignment clears
    // them first; without it the timer would fire at the unit's old times as well as weekly.
    EXPECT_EQ(compose_dropin(ScheduleConfig{true, ScheduleMode::Check, "weekly", 0}),
              "# Written by tessera_backend from /etc/tessera/config.json; changes made here are "
              "overwritten.\n"
              "[Timer]\nOnCalendar=\nOnCalendar=weekly\nPersistent=true\n");
}

}  // namespace
}  // namespace tessera::config

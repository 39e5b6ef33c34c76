/*
 * Exercises the decoder of scheduled run records from both sides: what it must accept and what it
 * must refuse. Accepted texts are judged by writing the decoded record out again and comparing
 * JSON, so a field the writer left out would go unnoticed here. Refused texts are matched against
 * the whole error message, which makes its wording part of the contract.
 */
#include "models/scheduled_run_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessera::models {
namespace {

// Records compare by their written form: they have no operator==.
std::string text_of(const ScheduledRunResponse& record) { return to_json_text(record).value(); }

TEST(ScheduledRunDecode, WrittenRecordsReadBackEqual) {
    ScheduledRunResponse full;
    full.status = RunStatus::Upgraded;
    full.started = "2026-05-11T03:00:00Z";
    full.finished = "2026-05-11T03:01:10Z";
    full.mode = "upgrade";
    // INT64_MAX is the largest size that must survive; RefusedRecords has the next integer,
    // 9223372036854775808, turned down. The second name needs escaping for its quotes and newline,
    // and carries non-ASCII letters too.
    full.updates = {{"linux", "6.1-1", "6.2-1", 130'000'000, -1, INT64_MAX, "core"},
                    {"ünï \"q\"\n", "1", "2", 0, 0, 0, "extra"}};
    full.held_back = {"linux"};
    full.upgraded = {{"new", std::nullopt, "1.0-1"}, {"ünï \"q\"\n", "1", "2"}};
    full.pacman_exit_status = -9;
    full.pacman_output = "error: failed\n";
    full.error = "pacman failed";
    full.warnings = {"a", ""};
    full.news = {
        {"Manual intervention for x", "https://archlinux.org/news/x/", "2026-05-10T12:00:00Z"},
        {"No link", std::nullopt, "2026-05-09T12:00:00Z"}};
    ScheduledRunResponse never;
    never.status = RunStatus::Never;
    // The default record is included so that fields nobody set also survive the round trip.
    for (const auto& record : {full, never, ScheduledRunResponse{}}) {
        auto decoded = decode_scheduled_run(text_of(record));
        ASSERT_TRUE(decoded) << text_of(record) << ": " << decoded.error().message;
        EXPECT_EQ(text_of(*decoded), text_of(record));
    }
}

TEST(ScheduledRunDecode, AbsentNullAndUnknownKeys) {
    // The two literals join into one JSON text. A null `started` or `old_version` counts as
    // absent, and unknown keys are skipped whatever they hold: `size` is a string here, and the
    // repeated `b` inside `later` passes, although a repeated unknown key in the record itself is
    // refused below.
    auto sparse = decode_scheduled_run(
        R"({"status":"checked","started":null,"later":{"a":[1,{"b":2,"b":3}]},)"
        R"("updates":[{"name":"a","size":"big"}],"upgraded":[{"old_version":null}]})");
    ASSERT_TRUE(sparse) << sparse.error().message;
    ScheduledRunResponse expected;
    expected.status = RunStatus::Checked;
    expected.updates = {{"a", "", "", 0, 0, 0, ""}};
    expected.upgraded = {{"", std::nullopt, ""}};
    EXPECT_EQ(text_of(*sparse), text_of(expected));
    auto empty = decode_scheduled_run("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(text_of(*empty), text_of(ScheduledRunResponse{}));
}

TEST(ScheduledRunDecode, RefusedRecords) {
    // The end of a message tells where the value stood: "for" names its key, "in" names the list
    // holding a bad element, and a wrong type in place of a whole struct gets neither.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "invalid type: an array, expected struct ScheduledRunResponse"},
        {"null", "invalid type: null, expected struct ScheduledRunResponse"},
        {R"({"status":null})", "invalid type: null, expected a string for `status`"},
        {R"({"mode":1})", "invalid type: integer `1`, expected a string for `mode`"},
        {R"({"status":"exploded"})",
         "unknown variant `exploded`, expected `never`, `disabled`, `checked`, `upgraded`, "
         "`done_with_errors`, `limit_exceeded`, `held_for_news` or `failed` for `status`"},
        {R"({"updates":{}})", "invalid type: an object, expected a list of updates for `updates`"},
        {R"({"updates":[["a"]]})", "invalid type: an array, expected struct UpdateInfo"},
        {R"({"updates":[{"new_size":1.5}]})",
         "invalid type: floating point `1.5`, expected a signed 64-bit integer for `new_size`"},
        {R"({"updates":[{"new_size":9223372036854775808}]})",
         "invalid type: integer `9223372036854775808`, expected a signed 64-bit integer for "
         "`new_size`"},
        {R"({"held_back":["a",null]})", "invalid type: null, expected a string in `held_back`"},
        {R"({"pacman_exit_status":"1"})",
         "invalid type: string \"1\", expected a signed 64-bit integer for `pacman_exit_status`"},
        {R"({"upgraded":[{"name":"a","name":"b"}]})", "duplicate field `name`"},
        {R"({"warnings":[],"x":1,"x":2})", "duplicate field `x`"},
        {R"({"news":[{"title":1}]})", "invalid type: integer `1`, expected a string for `title`"},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = decode_scheduled_run(text);
        // Must stop the test on success, since error() may only be called on a failed result.
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().message, message) << text;
    }
    // The text lacks its closing brace and also has an unknown status, so only the refusal is
    // checked, not which message wins.
    EXPECT_FALSE(decode_scheduled_run(R"({"status":"x")"));
}

}  // namespace
}  // namespace tessera::models

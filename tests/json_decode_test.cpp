#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "feeds/advisories_decode.hpp"
#include "handlers/mirrors/feed.hpp"
#include "models/scheduled_run_decode.hpp"
#include "system/entries_decode.hpp"
#include "util/json_events.hpp"

namespace tessera::util::json {
namespace {

const std::string TOO_DEEP = "nesting deeper than 512 levels";

// The message a decoder refuses `text` with, or nothing when it decodes.
template <auto DECODE>
std::optional<std::string> refusal(std::string_view text) {
    auto decoded = DECODE(text);
    if (decoded) return std::nullopt;
    return decoded.error().message;
}

std::string arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Decoder {
    const char* name;
    std::optional<std::string> (*refusal)(std::string_view);
    // A document with an unknown key between `before` and `after`, whose
    // value sits `levels` containers deep.
    std::string before;
    std::string after;
    size_t levels;
};

const std::vector<Decoder> DECODERS = {
    {"config", refusal<config::decode_config>, R"({"schedule":{"x":)", "}}", 2},
    {"feed", refusal<handlers::mirrors::decode_mirror_status>, R"({"urls":[{"url":"u","x":)", "}]}",
     3},
    {"entries", refusal<system::decode_mirror_entries>, R"([{"url":"u","enabled":true,"x":)", "}]",
     2},
    {"last run", refusal<models::decode_scheduled_run>, R"({"updates":[{"x":)", "}]}", 3},
    {"advisories", refusal<feeds::decode_advisories>,
     R"([{"name":"a","packages":[],"status":"Fixed","severity":"Low","affected":"1","x":)", "}]",
     2},
};

TEST(JsonDepth, EveryDecoderStopsPastTheLimit) {
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
    for (const auto& d : DECODERS) {
        // The bound counts every level, also those of a value passed over.
        EXPECT_EQ(d.refusal(d.before + arrays(MAX_DEPTH - d.levels) + d.after), std::nullopt)
            << d.name;
        EXPECT_EQ(d.refusal(d.before + arrays(MAX_DEPTH - d.levels + 1) + d.after), TOO_DEEP)
            << d.name;
        // Far deeper, well-formed or cut short: refused at once, whatever the
        // decoder makes of the outer levels.
        EXPECT_EQ(d.refusal(arrays(100'000)), TOO_DEEP) << d.name;
        EXPECT_EQ(d.refusal(objects), TOO_DEEP) << d.name;
    }
}

TEST(JsonDecode, DocumentFailuresWinOverARefusedValue) {
    // The null is refused first, but the text after it is still parsed.
    auto malformed = refusal<config::decode_config>(R"({"schedule":null,"x":[1,}})");
    ASSERT_TRUE(malformed);
    EXPECT_TRUE(malformed->starts_with("[json.exception.parse_error.101]")) << *malformed;
    EXPECT_EQ(refusal<config::decode_config>(R"({"schedule":null,"x":)" + std::string(600, '[')),
              TOO_DEEP);
    EXPECT_EQ(refusal<config::decode_config>(R"({"schedule":null,"x":[1]})"),
              "invalid type: null, expected struct ScheduleConfig for `schedule`");
}

}  // namespace
}  // namespace tessera::util::json

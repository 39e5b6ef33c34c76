/*
 * Checks the JSON text that to_json_text makes from the model records. Some records are compared
 * with exact strings. For the others, keys_of reads the keys back from the output and schema_keys
 * reads them from a schema on disk, and the two lists must match in content and order. The second
 * test covers text and numbers that are hard to write: line breaks, invalid UTF-8 and values
 * beyond 32 bits.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "models/package.hpp"

namespace tessera::models {
namespace {

// ordered_json keeps keys in the order of the text. Plain nlohmann::json would sort them and hide
// a changed order.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    auto json = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    return keys;
}

// The property names of a record's schema (or of one of its definitions), in
// the order the schema lists them.
std::vector<std::string> schema_keys(const std::string& record,
                                     const std::string& definition = "") {
    // If the schema cannot be opened, parse gets an empty stream and throws, so the test fails
    // instead of comparing empty lists.
    std::ifstream in(std::string(TESSERA_TEST_SOURCE) + "/../schema/" + record + ".schema.json");
    auto schema = nlohmann::ordered_json::parse(in);
    const auto& object = definition.empty() ? schema : schema.at("$defs").at(definition);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.at("properties").items()) keys.push_back(key);
    return keys;
}

TEST(Records, KeysInDeclaredOrderAndNullForAbsent) {
    Package package;
    package.name = "nodesc";
    package.version = "1.0-1";
    package.installed_size = 1000;
    package.reason = "dependency";
    auto text = to_json_text(package);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"name":"nodesc","version":"1.0-1","description":null,"installed_size":1000,)"
              R"("install_date":null,"reason":"dependency","repository":null})");

    // Every key in the order its schema lists it: a field is added to the
    // record, its JSON macro and its schema, and this test holds them together.
    EXPECT_EQ(keys_of(*to_json_text(PackageListResponse{})), schema_keys("PackageListResponse"));
    // Package has no schema of its own here: its properties are read from the $defs of the
    // response that lists it.
    EXPECT_EQ(keys_of(*to_json_text(Package{})), schema_keys("PackageListResponse", "Package"));
    EXPECT_EQ(keys_of(*to_json_text(SearchResponse{})), schema_keys("SearchResponse"));
    EXPECT_EQ(keys_of(*to_json_text(SearchResult{})),
              schema_keys("SearchResponse", "SearchResult"));
    EXPECT_EQ(keys_of(*to_json_text(PackageDetails{})), schema_keys("PackageDetails"));
    EXPECT_EQ(keys_of(*to_json_text(SyncPackageDetails{})), schema_keys("SyncPackageDetails"));
    // Comparing the whole text pins the default values too, not just the key order.
    EXPECT_EQ(*to_json_text(UpdatesResponse{}),
              R"({"updates":[],"warnings":[],"source":"system","refreshed_at":null,)"
              R"("total_ignored":0})");
    EXPECT_EQ(*to_json_text(OrphanResponse{}), R"({"orphans":[],"total_size":0,"warnings":[]})");
}

TEST(Records, OneLineWhateverTheText) {
    Package package{.name = "odd",
                    .version = "1-1",
                    .description = "two\nlines \xff\xfe end",
                    .installed_size = 5'000'000'000,
                    .install_date = 4'102'444'800,
                    .reason = "explicit",
                    .repository = "extra"};
    auto text = to_json_text(package);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    auto json = nlohmann::ordered_json::parse(*text);
    // Each of the two invalid bytes becomes its own U+FFFD, written EF BF BD in UTF-8, and the
    // line break survives the round trip as an escape.
    EXPECT_EQ(json["description"], "two\nlines \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(json["installed_size"], 5'000'000'000);
    EXPECT_EQ(json["install_date"], 4'102'444'800);
}

}  // namespace
}  // namespace tessera::models

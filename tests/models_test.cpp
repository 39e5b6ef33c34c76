#include <gtest/gtest.h>

#include <vector>

#include "models/package.hpp"

namespace tessera::models {
namespace {

std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    auto json = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : json.items()) keys.push_back(key);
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

    EXPECT_EQ(keys_of(*to_json_text(PackageListResponse{})),
              (std::vector<std::string>{"packages", "total", "total_explicit", "total_dependency",
                                        "repositories", "warnings"}));
    EXPECT_EQ(keys_of(*to_json_text(SearchResult{})),
              (std::vector<std::string>{"name", "version", "description", "repository", "installed",
                                        "installed_version"}));
    EXPECT_EQ(keys_of(*to_json_text(PackageDetails{})),
              (std::vector<std::string>{
                  "name",         "version",        "description", "url",          "licenses",
                  "groups",       "provides",       "depends",     "optdepends",   "conflicts",
                  "replaces",     "installed_size", "packager",    "architecture", "build_date",
                  "install_date", "reason",         "validation",  "repository",   "warnings"}));
    EXPECT_EQ(keys_of(*to_json_text(SyncPackageDetails{})),
              (std::vector<std::string>{"name", "version", "description", "url", "licenses",
                                        "groups", "provides", "depends", "optdepends", "conflicts",
                                        "replaces", "download_size", "installed_size", "packager",
                                        "architecture", "build_date", "repository", "warnings"}));
    EXPECT_EQ(*to_json_text(UpdatesResponse{}),
              R"({"updates":[],"warnings":[],"source":"system","refreshed_at":null,)"
              R"("total_ignored":0})");
    EXPECT_EQ(*to_json_text(OrphanResponse{}), R"({"orphans":[],"total_size":0})");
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
    EXPECT_EQ(json["description"], "two\nlines \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(json["installed_size"], 5'000'000'000);
    EXPECT_EQ(json["install_date"], 4'102'444'800);
}

}  // namespace
}  // namespace tessera::models

/*
 * Checks the two stages that turn the tracker's JSON into a report on installed packages. The
 * first tests feed text to decode_advisories and compare the groups, or the exact chain of error
 * messages. The later ones build groups directly and pass them through concerns, match_advisories,
 * add_pending_upgrades and count_severities, in the order a report needs: packages must be matched
 * before upgrades can be added to them. Versions come from small maps through callbacks that
 * return null for an unknown name, so no package database is involved.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "feeds/advisories_decode.hpp"
#include "feeds/advisory_match.hpp"

namespace tessera::feeds {
namespace {

// As security.archlinux.org writes its list.
const std::string TRACKER_GROUP =
    R"({"name":"AVG-2843","packages":["openssl","lib32-openssl"],"status":"Fixed",)"
    R"("severity":"High","type":"denial of service","affected":"3.1.4-1","fixed":"3.1.5-1",)"
    R"("ticket":null,"issues":["CVE-2024-0727","CVE-2023-6237"],"advisories":["ASA-2024-01"]})";

// The second group shows what may vary: an empty package list, a null fix, no `type` or `issues`,
// and an unknown key with nested content, which is skipped.
TEST(AdvisoriesDecode, TheTrackersListStrictForTheKeysUsed) {
    auto groups = decode_advisories(
        "[" + TRACKER_GROUP +
        R"(,{"name":"AVG-1","packages":[],"status":"Not affected","severity":"Unknown",)"
        R"("affected":"1","fixed":null,"extra":{"deep":[1,{"x":null}]}}])");
    ASSERT_TRUE(groups) << groups.error().message;
    // Fatal, because the lines below index both groups.
    ASSERT_EQ(groups->size(), 2u);
    const auto& g = (*groups)[0];
    EXPECT_EQ(g.name, "AVG-2843");
    EXPECT_EQ(g.packages, (std::vector<std::string>{"openssl", "lib32-openssl"}));
    EXPECT_EQ(g.status, GroupStatus::Fixed);
    EXPECT_EQ(g.severity, Severity::High);
    EXPECT_EQ(g.type, "denial of service");
    EXPECT_EQ(g.affected, "3.1.4-1");
    EXPECT_EQ(g.fixed, "3.1.5-1");
    EXPECT_EQ(g.issues, (std::vector<std::string>{"CVE-2024-0727", "CVE-2023-6237"}));
    // The status is written "Not affected" in the text, with a space, and must map to the
    // enumerator.
    EXPECT_EQ((*groups)[1].status, GroupStatus::NotAffected);
    // A null `fixed` and an absent `type` both end up as an empty optional.
    EXPECT_EQ((*groups)[1].fixed, std::nullopt);
    EXPECT_EQ((*groups)[1].type, std::nullopt);
    // An empty list is a valid answer, not an error.
    EXPECT_TRUE(decode_advisories("[]").value().empty());
}

// Covers wrong types, unknown variants, missing and duplicate keys, and a wrong top-level value. A
// refusal names the group if it has a usable name and otherwise its position, counted from 1.
TEST(AdvisoriesDecode, RefusalsNameTheGroupAndTheKey) {
    // `head` leaves its object open and `tail` closes it, so a case can slip one bad key between
    // them. Together they already hold every required key, which leaves the inserted key as the
    // only fault.
    const std::string head = R"({"name":"AVG-9","packages":["a"],"status":"Vulnerable",)";
    const std::string tail = R"("severity":"Low","affected":"1"})";
    // Each case: the text, then the message and its causes on one line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[" + head + R"("fixed":1,)" + tail + "]",
         "Invalid advisory group AVG-9: invalid type: integer `1`, expected a string for "
         "`fixed`"},
        // The name comes after the bad value, and in the second group.
        {"[" + TRACKER_GROUP +
             R"(,{"packages":["a",2],"status":"Fixed","severity":"Low","affected":"1",)"
             R"("name":"AVG-10"}])",
         "Invalid advisory group AVG-10: invalid type: integer `2`, expected a string in "
         "`packages`"},
        {R"([{"name":7,"packages":[],"status":"Fixed","severity":"Low","affected":"1"}])",
         "Invalid advisory group at position 1: invalid type: integer `7`, expected a string "
         "for `name`"},
        {"[" + head + R"("severity":"Severe","affected":"1"}])",
         "Invalid advisory group AVG-9: unknown variant `Severe`, expected one of `Unknown`, "
         "`Low`, `Medium`, `High`, `Critical` for `severity`"},
        {R"([{"name":"AVG-9","packages":["a"],"status":"Gone",)" + tail + "]",
         "Invalid advisory group AVG-9: unknown variant `Gone`, expected one of `Unknown`, "
         "`Not affected`, `Vulnerable`, `Fixed`, `Testing` for `status`"},
        {"[" + head + R"("severity":"Low"}])",
         "Invalid advisory group AVG-9: missing field `affected`"},
        {"[" + head + R"("issues":"CVE-1",)" + tail + "]",
         "Invalid advisory group AVG-9: invalid type: string \"CVE-1\", expected a list of "
         "strings for `issues`"},
        {"[" + head + R"("packages":[],)" + tail + "]",
         "Invalid advisory group AVG-9: duplicate field `packages`"},
        {"[" + TRACKER_GROUP + ",[]]",
         "Invalid advisory group at position 2: invalid type: an array, expected struct "
         "AdvisoryGroup"},
        {"[null]",
         "Invalid advisory group at position 1: invalid type: null, expected struct "
         "AdvisoryGroup"},
        {R"({"groups":[]})", "invalid type: an object, expected a list of advisory groups"},
        {"\"AVG-1\"", "invalid type: string \"AVG-1\", expected a list of advisory groups"},
    };
    for (const auto& [text, message] : cases) {
        auto groups = decode_advisories(text);
        ASSERT_FALSE(groups) << text;
        // one_line joins a message and its causes with ": ", which lets one string check the whole
        // chain and its order.
        EXPECT_EQ(util::one_line(groups.error()), message) << text;
    }
    // The parser's reason wins over a refused value.
    auto cut = decode_advisories("[" + head + R"("fixed":1,)");
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message.find("parse error"), std::string::npos) << cut.error().message;
}

// Takes the optional parts last so that most calls can leave them out. The braces below fill the
// struct by position, in the order of its fields, where `type` comes before `affected`; reordering
// those fields would silently swap strings.
AdvisoryGroup group(std::string name, std::vector<std::string> packages, GroupStatus status,
                    Severity severity, std::string affected, std::optional<std::string> fixed,
                    std::vector<std::string> issues = {}, std::optional<std::string> type = {}) {
    return {std::move(name), std::move(packages), status,           severity,
            std::move(type), std::move(affected), std::move(fixed), std::move(issues)};
}

// With a fixed version, a package is concerned as long as it is older than the fix, even if it is
// older than `affected` too: 0.9-1 with affected 1.0-1 and fixed 1.0-2. Without one, it is
// concerned from `affected` upwards, so 1.1-1 is and 0.9-1 is not. NotAffected rules a group out
// whatever the versions say.
TEST(AdvisoryMatch, ConcernsByLibalpmsVersionOrder) {
    struct Case {
        const char* installed;
        GroupStatus status;
        const char* affected;
        std::optional<std::string> fixed;
        bool concerned;
    };
    const std::vector<Case> cases = {
        {"1.0-1", GroupStatus::Vulnerable, "1.0-1", "1.0-2", true},  // pkgrel
        {"1.0-2", GroupStatus::Fixed, "1.0-1", "1.0-2", false},
        {"1.0-3", GroupStatus::Fixed, "1.0-1", "1.0-2", false},
        {"0.9-1", GroupStatus::Fixed, "1.0-1", "1.0-2", true},      // older than affected still
        {"2.0-1", GroupStatus::Fixed, "1:1.0-1", "1:1.1-1", true},  // an epoch outranks
        {"1:1.1-1", GroupStatus::Fixed, "1:1.0-1", "1:1.1-1", false},
        {"1.10-1", GroupStatus::Fixed, "1.9-1", "1.10-1", false},  // not text order
        {"1.0rc1-1", GroupStatus::Testing, "1.0rc1-1", "1.0-1", true},
        {"1.0-1", GroupStatus::Vulnerable, "1.0-1", std::nullopt, true},  // no fix yet
        {"1.1-1", GroupStatus::Unknown, "1.0-1", std::nullopt, true},
        {"0.9-1", GroupStatus::Vulnerable, "1.0-1", std::nullopt, false},
        {"1.0-1", GroupStatus::NotAffected, "1.0-1", std::nullopt, false},
        {"1.0-1", GroupStatus::NotAffected, "1.0-1", "2.0-1", false},
    };
    for (const auto& c : cases) {
        // Only status and versions differ between the cases; name, package and severity are
        // fillers that must not sway the result.
        auto g = group("AVG-1", {"p"}, c.status, Severity::Low, c.affected, c.fixed);
        EXPECT_EQ(concerns(g, c.installed), c.concerned)
            << c.installed << " affected " << c.affected << " fixed " << c.fixed.value_or("-");
    }
}

// Follows several groups through matching, merging, sorting and counting. Input order differs from
// the expected order on purpose of the sort: openssl comes first in the list, yet curl leads the
// result, as both are Critical and the name decides.
TEST(AdvisoryMatch, OnePerPackageBySeverityThenName) {
    std::map<std::string, std::string> installed = {
        {"openssl", "3.1.4-1"}, {"curl", "8.0-1"}, {"zlib", "1.3-1"},
        {"bash", "5.2-1"},      {"vim", "9.0-1"},  {"safe", "1.0-1"},
    };
    // openssl and curl are each in two groups that concern them. safe 1.0-1 is already past its
    // fix 0.9-2, and AVG-6 is NotAffected, so vim is reported for AVG-8 alone.
    std::vector<AdvisoryGroup> groups = {
        group("AVG-1", {"openssl", "lib32-openssl"}, GroupStatus::Fixed, Severity::Medium,
              "3.1.4-1", "3.1.5-1", {"CVE-1", "CVE-2"}, "denial of service"),
        group("AVG-2", {"openssl"}, GroupStatus::Fixed, Severity::Critical, "3.1.0-1", "3.1.6-1",
              {"CVE-2", "CVE-3"}, "arbitrary code execution"),
        group("AVG-3", {"curl"}, GroupStatus::Vulnerable, Severity::Critical, "8.0-1", std::nullopt,
              {"CVE-4"}),
        group("AVG-4", {"curl"}, GroupStatus::Fixed, Severity::Low, "7.0-1", "8.1-1"),
        group("AVG-5", {"zlib", "bash"}, GroupStatus::Testing, Severity::High, "1.0-1", "9:1-1"),
        group("AVG-6", {"vim"}, GroupStatus::NotAffected, Severity::High, "9.0-1", std::nullopt),
        group("AVG-7", {"safe"}, GroupStatus::Fixed, Severity::High, "0.9-1", "0.9-2"),
        group("AVG-8", {"vim"}, GroupStatus::Unknown, Severity::Unknown, "8.0-1", std::nullopt),
    };
    // The returned pointer refers to a string inside the map, so the map must stay unchanged while
    // matching runs. Null means not installed, which is how lib32-openssl drops out.
    auto packages = match_advisories(groups, [&](const std::string& name) -> const char* {
        auto found = installed.find(name);
        return found == installed.end() ? nullptr : found->second.c_str();
    });
    // openssl gets exactly its highest fix, 3.1.6-1, and is fixed. bash gets 5.3-1, which stays
    // below 9:1-1 because of the epoch. zlib has no upgrade at all.
    std::map<std::string, std::string> pending = {
        {"openssl", "3.1.6-1"}, {"bash", "5.3-1"}, {"curl", "9.0-1"}};
    add_pending_upgrades(packages, [&](const std::string& name) -> const char* {
        auto found = pending.find(name);
        return found == pending.end() ? nullptr : found->second.c_str();
    });
    std::vector<std::string> lines;
    for (const auto& p : packages) {
        // Groups and issues are each followed by a space and types by a semicolon, which explains
        // the trailing separators in the expected text.
        std::string line = p.name + " " + p.installed_version + " " + p.severity + " [";
        for (const auto& g : p.groups) line += g + " ";
        line += "] [";
        for (const auto& i : p.issues) line += i + " ";
        line += "] [";
        for (const auto& t : p.types) line += t + ";";
        line += "] fixed " + p.fixed_version.value_or("-") + " upgrade " +
                p.upgrade_version.value_or("-") + (p.upgrade_fixes ? " fixes" : " does not fix");
        lines.push_back(line);
    }
    // curl shows that one open group is enough to leave no fixed version: AVG-4 is fixed in 8.1-1,
    // but AVG-3 has no fix, so even 9.0-1 does not count as fixing it.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  // Several groups: the highest severity, each issue once, the highest fix.
                  "curl 8.0-1 Critical [AVG-3 AVG-4 ] [CVE-4 ] [] fixed - upgrade 9.0-1 does "
                  "not fix",
                  "openssl 3.1.4-1 Critical [AVG-1 AVG-2 ] [CVE-1 CVE-2 CVE-3 ] [denial of "
                  "service;arbitrary code execution;] fixed 3.1.6-1 upgrade 3.1.6-1 fixes",
                  "bash 5.2-1 High [AVG-5 ] [] [] fixed 9:1-1 upgrade 5.3-1 does not fix",
                  "zlib 1.3-1 High [AVG-5 ] [] [] fixed 9:1-1 upgrade - does not fix",
                  "vim 9.0-1 Unknown [AVG-8 ] [] [] fixed - upgrade - does not fix",
              }));
    // Counts packages, not groups: curl and openssl are the two critical ones, though their four
    // groups include a Medium and a Low. A severity without packages is still written, as 0.
    auto counts = count_severities(packages);
    EXPECT_EQ(models::to_json_text(counts).value(),
              R"({"critical":2,"high":2,"medium":0,"low":0,"unknown":1})");
}

}  // namespace
}  // namespace tessera::feeds

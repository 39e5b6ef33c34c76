/*
 * Holds the man page and the schema directory against the command table, so that adding a command,
 * option or setting without documenting it fails. The page is cut into sections by heading and
 * searched for entries, while the schemas are checked in both directions.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "handlers/context.hpp"
#include "support/command_table.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_ROOT = fs::path(TESSERA_TEST_SOURCE).parent_path();

// The man page source cut at its headings: "## list-installed" -> its text.
std::map<std::string, std::string> sections(const std::string& text) {
    std::map<std::string, std::string> found;
    // Null until the first heading, so text before it is dropped. The pointer stays good as
    // sections are added, because std::map does not move its elements.
    std::string* current = nullptr;
    for (const auto& line : lines_of(text)) {
        if (line.starts_with("#")) {
            // In "## list-installed" the first space is at 2, so the key starts at 3.
            current = &found[line.substr(line.find(' ') + 1)];
        } else if (current != nullptr) {
            *current += line + "\n";
        }
    }
    return found;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether a line of `text` starts with `start`: an entry of its own, not a
// mention in the synopsis.
bool has_entry(const std::string& text, const std::string& start) {
    // The first line has no newline before it, hence the separate test.
    return text.starts_with(start) || contains(text, "\n" + start);
}

TEST(ManPage, DocumentsEveryCommandWithItsOptionsAndAnExample) {
    auto page = sections(read_text(SOURCE_ROOT / "doc/tessera_backend.1.scd"));
    ASSERT_TRUE(page.contains("COMMANDS"));
    for (const auto& command : command_table()) {
        SCOPED_TRACE(command.name);
        // Stops here on a missing section, since the [] below would quietly insert an empty one.
        ASSERT_TRUE(page.contains(command.name));
        const auto& text = page[command.name];
        for (const auto& option : command.options) {
            EXPECT_TRUE(has_entry(text, "*" + option + "*")) << option;
        }
        EXPECT_TRUE(contains(text, "Example: *tessera_backend " + command.name)) << text;
    }
    for (const char* option : {"*--sysroot*", "*--help*", "*--version*"}) {
        EXPECT_TRUE(has_entry(page["OPTIONS"], option)) << option;
    }
}

TEST(ManPage, DocumentsEverySetting) {
    auto environment =
        sections(read_text(SOURCE_ROOT / "doc/tessera_backend.1.scd"))["ENVIRONMENT"];
    // The settings the program reads: TESSERA_SYSROOT (the parser's) and
    // whatever the context asks for.
    std::set<std::string> names{"TESSERA_SYSROOT"};
    // Answers null for each name, so the context sees every setting as unset while the names are
    // collected.
    handlers::make_context("/", [&names](const char* name) -> const char* {
        names.insert(name);
        return nullptr;
    });
    // Guards against a hollow pass: if the context stopped asking through this function, only
    // TESSERA_SYSROOT would be left to check.
    EXPECT_GE(names.size(), 5u);
    for (const auto& name : names) EXPECT_TRUE(has_entry(environment, "*" + name + "*")) << name;
}

TEST(Schemas, EveryCommandHasItsEntryAndEverySchemaItsCommand) {
    auto table = nlohmann::json::parse(read_text(SOURCE_ROOT / "schema/commands.json"));
    std::set<std::string> named;
    for (const auto& command : command_table()) {
        SCOPED_TRACE(command.name);
        ASSERT_TRUE(table.contains(command.name)) << "no entry in schema/commands.json";
        if (table[command.name].is_null()) continue;  // prints text
        auto file = table[command.name].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(SOURCE_ROOT / "schema" / file)) << file;
        named.insert(file);
    }
    // Each command was found above, so a larger table must hold an extra entry.
    EXPECT_EQ(table.size(), command_table().size()) << "an entry of no command";
    for (const auto& entry : fs::directory_iterator(SOURCE_ROOT / "schema")) {
        auto file = entry.path().filename().string();
        // The suffix leaves out commands.json, which is the table itself.
        if (file.ends_with(".schema.json")) {
            EXPECT_TRUE(named.contains(file)) << file << " is no command's";
        }
    }
}

}  // namespace
}  // namespace tessera::test

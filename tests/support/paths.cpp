/*
 * Gives tests paths fixed at build time, a directory of their own and helpers to write, read and
 * copy whole files and trees. A TempDir makes its directory when constructed and looks at the
 * running test's result when destroyed, so it must end within the test it serves.
 */
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace tessera::test {

namespace fs = std::filesystem;

std::string backend_path() { return TESSERA_TEST_BACKEND; }

fs::path real_data_dir() { return TESSERA_TEST_REAL_DATA; }

TempDir::TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                       : std::string("no-test");
    // Names of parameterized tests hold slashes, which would nest directories.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    static int made = 0;  // a test may hold several
    path_ = fs::path(TESSERA_TEST_TMP) / (name + "-" + std::to_string(++made));
    // The count starts again in each process, so a directory kept by an earlier run can have this
    // name.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    if (::testing::Test::HasFailure()) {
        std::cerr << "kept test directory " << path_ << "\n";
    } else {
        std::error_code ec;
        // The error_code form, as an exception must not leave a destructor.
        fs::remove_all(path_, ec);
    }
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[entry.path().string()] = read_text(entry.path());
    }
    return files;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
        // Setting permissions follows a link and would change its target, perhaps outside the
        // copy.
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    // The iterator does not yield the top directory itself.
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace tessera::test

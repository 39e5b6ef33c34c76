#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tessera::test {

std::string backend_path();
// The real Arch data the tests carry (tests/data/real, with its PROVENANCE.md).
std::filesystem::path real_data_dir();

// A fresh directory under the build tree for one test, removed when the test
// passed and kept (its path printed) when it failed.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path`, creating its parent directories.
void write_text(const std::filesystem::path& path, const std::string& text);

// The whole content of a file ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

// Every regular file under `dir`, by path, with its bytes.
std::map<std::string, std::string> files_under(const std::filesystem::path& dir);

// Copies a directory tree, making the copy writable.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessera::test

#include "support/backend.hpp"

#include <gtest/gtest.h>

namespace tessera::test {

json run_json(const std::string& sysroot, const std::vector<std::string>& args) {
    std::vector<std::string> full{"--sysroot", sysroot};
    full.insert(full.end(), args.begin(), args.end());
    auto result = run_backend(full);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n');
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    if (result.exit_code != 0 || result.out.empty()) return json();
    return json::parse(result.out);
}

std::vector<std::string> pacman_lines(const std::string& sysroot, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pacman", "--sysroot", sysroot};
    argv.insert(argv.end(), args.begin(), args.end());
    return lines_of(run_process(argv, {"LC_ALL=C"}).out);
}

std::set<std::string> pacman_set(const std::string& sysroot, const std::vector<std::string>& args) {
    auto lines = pacman_lines(sysroot, args);
    return {lines.begin(), lines.end()};
}

std::map<std::string, std::string> pacman_first_repos(const std::string& sysroot,
                                                      const std::vector<std::string>& names) {
    std::vector<std::string> args{"-Si"};
    args.insert(args.end(), names.begin(), names.end());
    std::map<std::string, std::string> repos;
    std::string repo;
    for (const auto& line : pacman_lines(sysroot, args)) {
        auto colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        std::string value = line.substr(colon + 3);
        if (key == "Repository") repo = value;
        if (key == "Name") repos.emplace(value, repo);  // the first block per name wins
    }
    return repos;
}

}  // namespace tessera::test

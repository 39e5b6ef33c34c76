#include "support/backend.hpp"

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace tessera::test {

ProcessResult run_backend(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    std::vector<std::string> argv{backend_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

ProcessResult run_in(const std::filesystem::path& root, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
    std::vector<std::string> full{"--sysroot", root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return run_backend(full, env);
}

json run_json(const std::filesystem::path& root, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
    auto result = run_in(root, args, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n');
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    if (result.exit_code != 0 || result.out.empty()) return json();
    return json::parse(result.out);
}

}  // namespace tessera::test

/*
 * Starts the backend as a child process and hands back what it printed. run_json and answer go
 * through run_in, which puts --sysroot in front, and then through run_backend, which also records
 * each successful output for the schema check. A command line from save_mirrors_argv is only built
 * here; whoever runs it with run_process bypasses that record.
 */
#include "support/backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/commands.hpp"
#include "support/paths.hpp"

namespace tessera::test {

namespace {

// The command that `args` run, or "" for none, help or the version.
std::string command_of(const std::vector<std::string>& args) {
    if (std::ranges::any_of(args,
                            [](const std::string& a) { return a == "--help" || a == "--version"; }))
        return "";
    // Static, so the command table is built once per test process.
    static const auto commands = lib::commands();
    for (size_t i = 0; i < args.size(); ++i) {
        // Without the skip, a root that happened to be named like a command would be taken for it.
        // For {"--sysroot", "/tmp/x", "last-run"} the loop passes over index 1 and returns
        // "last-run".
        if (args[i] == "--sysroot")
            ++i;  // its value is no command
        else if (std::ranges::any_of(commands, [&](const auto& c) { return c.name == args[i]; }))
            return args[i];
    }
    return "";
}

// Keeps what a command printed when it succeeded, for the check of every
// output against its command's schema after all tests (validate_json_outputs):
// one file per test process, one JSON line per run.
void record_output(const std::vector<std::string>& args, const ProcessResult& result) {
    std::string command = command_of(args);
    if (result.exit_code != 0 || command.empty()) return;
    std::filesystem::path dir = TESSERA_TEST_OUTPUTS;
    // With an error code a failure to create the directory does not throw, so it does not end the
    // test that made the run.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    json record = {{"command", command}, {"args", args}, {"stdout", result.out}};
    std::ofstream out(dir / (std::to_string(::getpid()) + ".jsonl"), std::ios::app);
    // With the default handler dump throws on bytes that are not UTF-8; here they are replaced.
    out << record.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

}  // namespace

ProcessResult run_backend(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    std::vector<std::string> argv{backend_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv, env);
    record_output(args, result);
    return result;
}

ProcessResult run_in(const std::filesystem::path& root, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
    std::vector<std::string> full{"--sysroot", root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return run_backend(full, env);
}

std::string answer(const std::filesystem::path& root, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
    auto result = run_in(root, args, env);
    return std::to_string(result.exit_code) + "\n" + result.out + result.err;
}

json run_json(const std::filesystem::path& root, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
    auto result = run_in(root, args, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n');
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    // The EXPECTs above have already marked the test as failed. Returning null lets it go on,
    // where json::parse would throw on empty output.
    if (result.exit_code != 0 || result.out.empty()) return json();
    return json::parse(result.out);
}

std::vector<std::string> save_mirrors_argv(const std::filesystem::path& root,
                                           const std::filesystem::path& input,
                                           const std::string& shell_first) {
    // The paths travel as $0, $1 and $2, so spaces or quotes in them need no escaping. shell_first
    // is pasted in as it is and must end with its own separator. exec puts the backend in the
    // shell's place, so the exit status or signal seen is the backend's.
    return {"sh",
            "-c",
            shell_first + "exec \"$0\" --sysroot \"$1\" save-mirrors < \"$2\"",
            backend_path(),
            root.string(),
            input.string()};
}

}  // namespace tessera::test

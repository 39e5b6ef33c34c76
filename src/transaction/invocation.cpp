#include "transaction/invocation.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace tessera::transaction {

namespace {

// The backend's environment with pacman's messages in English and text
// still read as UTF-8.
std::vector<std::string> english_environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("LC_ALL=") || text.starts_with("LC_MESSAGES=") ||
            text.starts_with("LANGUAGE=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.emplace_back("LC_ALL=C.UTF-8");
    return environment;
}

}  // namespace

util::Status refuse_while_locked(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                 std::string_view what, std::string_view why) {
    std::string lock = alpm::pacman_lock_path(sysroot, conf);
    if (::access(lock.c_str(), F_OK) == 0) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to {}: pacman's lock file {} exists", what, lock),
                             std::string(why)));
    }
    return {};
}

util::Result<PacmanOutcome> run_pacman(const util::Sysroot& sysroot, const PacmanCall& call) {
    // A fixed argument vector and no shell: the names are passed as they are.
    std::vector<std::string> argv{call.program};
    argv.insert(argv.end(), call.options.begin(), call.options.end());
    if (sysroot.dir != "/") {
        argv.push_back("--sysroot");
        argv.push_back(sysroot.dir);
    }
    if (!call.targets.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), call.targets.begin(), call.targets.end());
    }
    util::ProcessIo io;
    io.on_line = call.on_line;
    if (call.english) io.environment = english_environment();
    TRY_ASSIGN(auto ran,
               util::run_program(argv, {.timeout = PACMAN_TIME_LIMIT, .death_signal = SIGINT}, io));
    return PacmanOutcome{
        .exit_code = ran.exit_code,
        .output_tail = tail_lines(ran.out + ran.err, OUTPUT_TAIL_LINES),
        .last_line = tail_lines(ran.err.empty() ? ran.out : ran.err, 1),
    };
}

std::string tail_lines(const std::string& text, size_t lines) {
    size_t pos = text.size();
    if (pos > 0 && text.back() == '\n') --pos;
    for (size_t n = 0; n < lines && pos != std::string::npos && pos > 0; ++n)
        pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

}  // namespace tessera::transaction

/*
 * Starts programs with posix_spawnp and collects their output and exit code. The run_process calls
 * go through run_captured, which sets up two pipes, spawns, drains both and then waits;
 * start_process only spawns, so its caller must pass the pid to wait_process to reap the child.
 * Failing to start a program throws, while a program that runs and fails is reported in exit_code.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tessera::test {

namespace {

// Reads both pipes side by side, since a child blocked on one full pipe would never close the
// other. Closes both descriptors at their end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a real error closes the pipe; a read cut short by a signal is tried
            // again after the next poll.
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Spawns `argv` with the file actions given and our environment plus `env`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t& actions) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    for (const auto& e : env) environment.push_back(e);
    // Pointers are taken once the vector is complete, as growing it may move the strings they
    // point into.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    // Destroyed here on success and failure alike, so callers only initialize and fill the
    // actions.
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct ExtraFd {
    int fd;
    std::string path;
};

ProcessResult run_captured(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const ExtraFd* extra) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the child; the dup2 copies on 1 and 2 do not
    // inherit the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (extra != nullptr) {
        posix_spawn_file_actions_addopen(&actions, extra->fd, extra->path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The write ends are closed right after the spawn; while we held them, drain would never see
    // end of file.
    pid_t pid = spawn(argv, env, actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ProcessResult result;
    // Before the wait, because a child stuck on a full pipe does not exit.
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    result.exit_code = wait_process(pid);
    return result;
}

}  // namespace

pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = spawn(argv, env, actions);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
    return run_captured(argv, env, nullptr);
}

ProcessResult run_process_with_fd(const std::vector<std::string>& argv, int fd,
                                  const std::string& path, const std::vector<std::string>& env) {
    ExtraFd extra{fd, path};
    return run_captured(argv, env, &extra);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, and a final newline adds none.
        start = end + 1;
    }
    return lines;
}

}  // namespace tessera::test

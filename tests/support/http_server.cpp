/*
 * Runs http_server.py under python3 with its standard input and output on pipes. The constructor
 * waits for the port on the first line printed, so url() can be used as soon as it returns; the
 * destructor closes the input, sends SIGTERM and reaps the child.
 */
#include "support/http_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tessera::test {

HttpServer::HttpServer(const std::filesystem::path& root) : log_(root / "requests.log") {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; the dup2 copies at 0 and 1
    // lose the flag and survive.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(TESSERA_TEST_SOURCE) + "/support/http_server.py";
    std::string dir = root.string();
    std::string log = log_.string();
    char python[] = "python3";
    char* argv[] = {python, script.data(), dir.data(), log.data(), nullptr};
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start python3");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // If the script ends before printing a port, line is empty and stoi throws.
    port_ = std::stoi(line);
}

HttpServer::~HttpServer() {
    ::close(stdin_fd_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpServer::requests() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tessera::test

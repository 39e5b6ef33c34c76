#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessera::test {

// tests/support/http_server.py on a free loopback port, serving `root`,
// for one test; stopped when this goes.
class HttpServer {
public:
    explicit HttpServer(const std::filesystem::path& root);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    std::string url(const std::string& path) const;
    // The paths requested so far, one a line.
    std::string requests() const;

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::filesystem::path log_;
};

}  // namespace tessera::test

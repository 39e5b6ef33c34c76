#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include "util/fd.hpp"

extern char** environ;

namespace tessera::util {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(system_error("Failed to create a pipe", errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The file execve runs for `name`: itself when it holds a '/', else the
// first executable of that name on PATH. Found before fork, so that the
// child only calls what is safe between fork and exec.
std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return name;
        dirs.remove_prefix(colon + 1);
    }
}

// A started child: killed and reaped on every way out unless it was waited
// for, so that neither a time limit nor an error path can leave it running.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        reap(0);
    }

    // Waits until `deadline` for the child to end; its wait status, or
    // nothing when it is still running then.
    std::optional<int> wait_until(Clock::time_point deadline) {
        for (;;) {
            int status = 0;
            pid_t done = reap(WNOHANG, &status);
            if (done == pid_ || done < 0) {
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t reap(int flags, int* status = nullptr) const {
        int ignored = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid_, status != nullptr ? status : &ignored, flags)) < 0 &&
               errno == EINTR) {
        }
        return done;
    }

    pid_t pid_;
};

// The argv-style array of `texts`, ending in a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Hands the complete lines of one stream to the caller's callback as they
// arrive: `start` is where the first line not yet handed over begins,
// `scanned` how far the text holds no further line break.
struct LineSplitter {
    OutputStream stream;
    size_t start = 0;
    size_t scanned = 0;

    void feed(const std::string& text, const LineCallback& on_line, bool at_end) {
        if (!on_line) return;
        for (size_t end = 0; (end = text.find('\n', scanned)) != std::string::npos;) {
            on_line(stream, std::string_view(text).substr(start, end - start));
            start = scanned = end + 1;
        }
        scanned = text.size();
        if (at_end && start < text.size()) {
            on_line(stream, std::string_view(text).substr(start));
            start = text.size();
        }
    }
};

}  // namespace

Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  const ProcessOptions& options, const ProcessIo& io) {
    TRY_ASSIGN(Pipe out, make_pipe());
    TRY_ASSIGN(Pipe err, make_pipe());
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null) return std::unexpected(system_error("Failed to open /dev/null", errno));
    // Carries exec's errno back; a successful exec closes it unwritten.
    TRY_ASSIGN(Pipe report, make_pipe());

    std::string program = resolve_program(argv.at(0));
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers_to(args);
    std::vector<std::string> environment =
        io.environment ? *io.environment : std::vector<std::string>();
    std::vector<char*> envp = pointers_to(environment);
    char** child_environment = io.environment ? envp.data() : environ;
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(system_error("Failed to run " + argv[0], errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, options.death_signal);
        if (::getppid() != parent) ::_exit(127);  // the parent died before prctl
        ::dup2(null.get(), 0);
        ::dup2(out.write.get(), 1);
        ::dup2(err.write.get(), 2);
        ::execve(program.c_str(), argp.data(), child_environment);
        int exec_errno = errno;
        (void)!::write(report.write.get(), &exec_errno, sizeof exec_errno);
        ::_exit(127);
    }
    Child child(pid);
    out.write.reset();
    err.write.reset();
    report.write.reset();
    int exec_errno = 0;
    ssize_t got = 0;
    while ((got = ::read(report.read.get(), &exec_errno, sizeof exec_errno)) < 0 &&
           errno == EINTR) {
    }
    if (got == sizeof exec_errno)
        return std::unexpected(system_error("Failed to run " + argv[0], exec_errno));

    ProcessOutput result;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    auto deadline = Clock::now() + options.timeout;
    auto timed_out = [&] {
        return std::unexpected(make_error(argv[0] + " did not finish in time"));
    };
    char buffer[16384];
    LineSplitter lines[2] = {{OutputStream::Out}, {OutputStream::Err}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return timed_out();
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("Failed to read the output of " + argv[0], errno));
        }
        for (size_t i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::string& text = i == 0 ? result.out : result.err;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
                lines[i].feed(text, io.on_line, false);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                lines[i].feed(text, io.on_line, true);
            }
        }
    }
    // A program may close its output and go on running.
    auto status = child.wait_until(deadline);
    if (!status) return timed_out();
    result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return result;
}

}  // namespace tessera::util

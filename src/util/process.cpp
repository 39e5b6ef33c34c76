#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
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

    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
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
// arrive, keeping only the line not yet complete (at most MAX_LINE bytes).
struct LineSplitter {
    OutputStream stream;
    std::string pending;

    void feed(std::string_view chunk, const LineCallback& on_line) {
        if (!on_line) return;
        for (size_t end = 0; (end = chunk.find('\n')) != std::string_view::npos;) {
            if (pending.empty()) {
                hand_over(chunk.substr(0, end), on_line);
            } else {
                pending.append(chunk.substr(0, end));
                hand_over(pending, on_line);
                pending.clear();
            }
            chunk.remove_prefix(end + 1);
        }
        pending.append(chunk);
        size_t whole = pending.size() - pending.size() % MAX_LINE;
        for (size_t at = 0; at < whole; at += MAX_LINE)
            on_line(stream, std::string_view(pending).substr(at, MAX_LINE));
        pending.erase(0, whole);
    }
    void finish(const LineCallback& on_line) {
        if (on_line && !pending.empty()) on_line(stream, pending);
        pending.clear();
    }

private:
    void hand_over(std::string_view line, const LineCallback& on_line) const {
        for (; line.size() > MAX_LINE; line.remove_prefix(MAX_LINE))
            on_line(stream, line.substr(0, MAX_LINE));
        on_line(stream, line);
    }
};

// The signals that stop a program past its time limit, in turn.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGKILL};

// Every signal back to its default action and none blocked: what the child
// inherits from the backend (SIGPIPE ignored) or from whoever started it
// must not reach the program. The kernel's call, as glibc's refuses its own
// two signals (32 and 33); an all-zero action is SIG_DFL with no flags and
// an empty mask in every architecture's layout. Only async-signal-safe calls.
void reset_signals() {
    const unsigned long default_action[8] = {};
    for (int sig = 1; sig < NSIG; ++sig)
        ::syscall(SYS_rt_sigaction, sig, default_action, nullptr, (NSIG - 1) / 8);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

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
        reset_signals();
        ::prctl(PR_SET_PDEATHSIG, options.death_signal);
        if (::getppid() != parent) ::_exit(127);  // the parent died before prctl
        ::dup2(null.get(), 0);
        ::dup2(out.write.get(), 1);
        ::dup2(io.merge_errors ? out.write.get() : err.write.get(), 2);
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
    pollfd fds[2] = {{out.read.get(), POLLIN, 0},
                     {io.merge_errors ? -1 : err.read.get(), POLLIN, 0}};
    auto deadline = Clock::now() + options.timeout;
    size_t stops_sent = 0;
    char buffer[16384];
    LineSplitter lines[2] = {{OutputStream::Out, {}}, {OutputStream::Err, {}}};
    std::optional<int> status;
    while (!status) {
        auto now = Clock::now();
        if (now >= deadline) {
            if (!options.stop_grace)
                return std::unexpected(make_error(argv[0] + " did not finish in time"));
            // Killed, and its output still held open by a child of its own.
            if (stops_sent == std::size(STOP_SIGNALS)) break;
            child.signal(STOP_SIGNALS[stops_sent++]);
            deadline = now + *options.stop_grace;
            continue;
        }
        if (fds[0].fd < 0 && fds[1].fd < 0) {
            // A program may close its output and go on running.
            status = child.wait_until(deadline);
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        int ready = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 1)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("Failed to read the output of " + argv[0], errno));
        }
        for (size_t i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string_view chunk(buffer, static_cast<size_t>(n));
                if (io.keep_output) (i == 0 ? result.out : result.err).append(chunk);
                lines[i].feed(chunk, io.on_line);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                lines[i].finish(io.on_line);
            }
        }
    }
    if (!status) status = child.wait_until(Clock::now() + std::chrono::seconds(5));
    if (!status) return std::unexpected(make_error(argv[0] + " could not be stopped"));
    for (auto& line : lines) line.finish(io.on_line);
    result.timed_out = stops_sent > 0;
    if (WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
    result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return result;
}

}  // namespace tessera::util

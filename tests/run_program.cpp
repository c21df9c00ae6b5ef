#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void make_pipe(int (&fds)[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

std::string describe(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
    return "signal " + std::to_string(WTERMSIG(wait_status));
}

// True once the process has a handler installed for the signal.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// meshdup installs all its handlers together, termination among them (an interrupt may stay
// ignored): the delay before a signal counts from then, when the program can answer it.
void wait_for_handlers(pid_t pid) {
    for (int tries = 0; tries < 5000 && !catches(pid, SIGTERM); ++tries) usleep(1000);
}

}  // namespace

Outcome run(const Invocation& how) {
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    std::vector<std::string> words = how.prefix;
    words.push_back(how.program);
    words.insert(words.end(), how.args.begin(), how.args.end());

    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        if (how.discard_stdout) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        if (chdir(how.dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Small answers fit in the pipe; a long input is written as the program reads it.
    std::size_t written = 0;
    int in_fd = in[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    auto flush_input = [&] {
        while (in_fd >= 0 && written < how.input.size()) {
            const ssize_t n = write(in_fd, how.input.data() + written, how.input.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (in_fd >= 0 && written == how.input.size() && !how.close_stdin_late) {
            close(in_fd);
            in_fd = -1;
        }
    };
    signal(SIGPIPE, SIG_IGN);
    flush_input();

    if (how.signal != 0) wait_for_handlers(child);
    const auto start = std::chrono::steady_clock::now();
    bool signalled = how.signal == 0;
    Outcome outcome;
    int open_fds = 2;
    bool out_open = true, err_open = true;
    while (open_fds > 0 || !signalled) {
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        int timeout = -1;
        if (!signalled) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            timeout = static_cast<int>(std::max<long long>(0, how.signal_after_ms - elapsed));
            if (timeout == 0) {
                kill(child, how.signal);
                signalled = true;
                if (in_fd >= 0) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
        }
        if (open_fds == 0) {
            usleep(static_cast<useconds_t>(timeout) * 1000);
            continue;
        }
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (k == 0 ? out_open : err_open) = false;
                --open_fds;
            }
        }
        flush_input();
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = describe(status);
    return outcome;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/meshdup-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

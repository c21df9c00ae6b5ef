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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#ifdef MESHDUP_EMULATOR
const std::vector<std::string> kEmulator = {MESHDUP_EMULATOR};
#else
const std::vector<std::string> kEmulator = {};
#endif

// qemu-user adds this line when the program it runs ends by SIGABRT; nothing else differs.
const std::string kEmulatorAbortLine = "qemu: uncaught target signal 6 (Aborted) - core dumped\n";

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
constexpr int kHandlerWaitMs = 5000;
void wait_for_handlers(pid_t pid) {
    for (int tries = 0; tries < kHandlerWaitMs && !catches(pid, SIGTERM); ++tries) usleep(1000);
}

void drop_emulator_abort_line(std::string& err) {
    const std::size_t size = kEmulatorAbortLine.size();
    if (err.size() >= size && err.compare(err.size() - size, size, kEmulatorAbortLine) == 0)
        err.resize(err.size() - size);
}

std::size_t unread(int fd) {
    int bytes = 0;
    ioctl(fd, FIONREAD, &bytes);
    return static_cast<std::size_t>(bytes);
}

// True while the process waits in read() on its standard input (the host's system call 0 with
// descriptor 0, which the emulator makes on the program's behalf).
bool reading_input(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    return syscall >> number >> fd && number == "0" && fd == "0x0";
}

}  // namespace

Outcome run(const Invocation& how) {
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    std::vector<std::string> words = how.prefix;
    words.insert(words.end(), kEmulator.begin(), kEmulator.end());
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
    // Under the emulator the parent keeps a read end of the input, to see the answer taken.
    if (!emulated()) close(in[0]);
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

    // The emulator catches every signal itself from its start, so its handler mask tells
    // nothing of the program's. The program installs its handlers before it reads the answer:
    // the answer taken from the input, or a read of the input under way, shows them in place.
    if (how.signal != 0 && !emulated()) wait_for_handlers(child);
    auto start = std::chrono::steady_clock::now();
    bool started = !emulated() || how.signal == 0;
    bool signalled = how.signal == 0;
    Outcome outcome;
    int open_fds = 2;
    bool out_open = true, err_open = true;
    while (open_fds > 0 || !signalled) {
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        int timeout = -1;
        if (!started) {
            const auto now = std::chrono::steady_clock::now();
            const bool answer_taken =
                !how.input.empty() && written == how.input.size() && unread(in[0]) == 0;
            started = answer_taken || reading_input(child) || open_fds == 0 ||
                      now - start > std::chrono::milliseconds(kHandlerWaitMs);
            if (started) start = now;
        }
        if (!started) {
            timeout = 1;
        } else if (!signalled) {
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
    if (emulated()) close(in[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = describe(status);
    if (emulated() && outcome.status == "signal 6") drop_emulator_abort_line(outcome.err);
    return outcome;
}

bool emulated() { return !kEmulator.empty(); }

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
    std::ofstream(file(name), std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

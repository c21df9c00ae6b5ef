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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a cross build every program starts under the emulator that runs the tests (qemu-user).
#ifdef MESHDUP_EMULATOR
const std::vector<std::string> kEmulator = {MESHDUP_EMULATOR};
#else
const std::vector<std::string> kEmulator = {};
#endif

// qemu-user adds this line when the program it runs ends by SIGABRT; nothing else differs.
const std::string kEmulatorAbortLine = "qemu: uncaught target signal 6 (Aborted) - core dumped\n";

void drop_emulator_abort_line(Outcome& outcome) {
    const std::size_t size = kEmulatorAbortLine.size();
    std::string& err = outcome.err;
    if (!kEmulator.empty() && outcome.status == "signal 6" && err.size() >= size &&
        err.compare(err.size() - size, size, kEmulatorAbortLine) == 0)
        err.resize(err.size() - size);
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstWriteWait{5000};
constexpr milliseconds kPromptWait{3000};
constexpr milliseconds kBlockWait{10000};
constexpr milliseconds kSignalDealtWith{100};

void make_pipe(int (&fds)[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

std::string describe(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
    return "signal " + std::to_string(WTERMSIG(wait_status));
}

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

// meshdup installs its handlers before its first write, the prompt; the library's own, which
// it replaces, are in place earlier. The delay before a signal counts from that first write.
void wait_for_first_write(pid_t pid) {
    const auto deadline = Clock::now() + kFirstWriteWait;
    while (Clock::now() < deadline && proc_file(pid, "io").find("syscw: 0\n") != std::string::npos)
        usleep(1000);
}

// The kernel's wait channel while a write waits for room in a pipe: pipe_write, or
// anon_pipe_write in newer kernels.
bool blocked_writing_pipe(pid_t pid) { return proc_file(pid, "wchan").find("pipe_write") != std::string::npos; }

[[noreturn]] void exec_child(const Invocation& how, int (&in)[2], int (&out)[2], int (&err)[2]) {
    dup2(in[0], 0);
    if (how.stdout_file.empty()) {
        dup2(out[1], 1);
    } else {
        const int file = open(how.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 1);
    }
    dup2(err[1], 2);
    // As a shell starts it in the foreground: this process ignores SIGPIPE, and, started in the
    // background, SIGINT and SIGQUIT too, which meshdup would keep ignoring.
    for (const int ignored : {SIGPIPE, SIGINT, SIGQUIT}) signal(ignored, SIG_DFL);
    if (how.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(how.file_size_limit), static_cast<rlim_t>(how.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);  // an ignored disposition survives exec
    }
    if (chdir(how.dir.c_str()) != 0) _exit(127);
    std::vector<std::string> words = how.prefix;
    words.insert(words.end(), kEmulator.begin(), kEmulator.end());
    words.push_back(how.program);
    words.insert(words.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

}  // namespace

Outcome run(const Invocation& how) {
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    const pid_t child = fork();
    if (child == 0) exec_child(how, in, out, err);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    bool out_open = true, err_open = true;
    if (how.reader == Reader::kClosed) {
        close(out[0]);
        out_open = false;
    }

    // Small answers fit in the pipe; a long input is written as the program reads it.
    std::size_t written = 0;
    int in_fd = in[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    auto close_input = [&] {
        if (in_fd >= 0) close(in_fd);
        in_fd = -1;
    };
    auto flush_input = [&] {
        while (in_fd >= 0 && written < how.input.size()) {
            const ssize_t n = write(in_fd, how.input.data() + written, how.input.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (written == how.input.size() && !how.close_stdin_late) close_input();
    };
    signal(SIGPIPE, SIG_IGN);

    Outcome outcome;
    bool answered = !how.answer_after_prompt;
    if (answered) flush_input();
    if (how.signal != 0 && !how.signal_when_blocked) wait_for_first_write(child);
    const auto start = Clock::now();
    bool signalled = how.signal == 0, second_sent = how.second_signal == 0, exited = false;
    auto last_signal = start;
    int wait_status = 0;
    auto send = [&](int signal) {
        if (!exited) kill(child, signal);
        last_signal = Clock::now();
    };

    for (;;) {
        const auto now = Clock::now();
        if (!answered && (outcome.out.find('\n') != std::string::npos || now - start >= kPromptWait)) {
            outcome.prompt_before_answer = outcome.out.find('\n') != std::string::npos;
            answered = true;
        }
        if (answered) flush_input();
        if (!signalled && answered &&
            (how.signal_when_blocked ? exited || blocked_writing_pipe(child) || now - start >= kBlockWait
                                     : now - start >= milliseconds(how.signal_after_ms))) {
            send(how.signal);
            signalled = true;
            close_input();
        }
        // Clock::now(), not now: with no delay the second goes right after the first, as timeout
        // sends it.
        if (signalled && !second_sent &&
            Clock::now() - last_signal >= milliseconds(how.second_signal_after_ms)) {
            send(how.second_signal);
            second_sent = true;
        }
        if (!exited && waitpid(child, &wait_status, WNOHANG) == child) {
            exited = true;
            outcome.status = describe(wait_status);
        }
        const bool signals_sent = how.signal != 0 && signalled && second_sent;
        if (!exited && signals_sent && now - last_signal >= milliseconds(kHangAfterMs)) {
            kill(child, SIGKILL);
            waitpid(child, &wait_status, 0);
            exited = true;
            outcome.status = "hung";
        }
        // A reader that stalls until a signal reads only once the signals have been dealt with.
        const bool stalled = answered && !exited &&
                             ((how.reader == Reader::kStallsUntilSignal &&
                               (!signals_sent || now - last_signal < kSignalDealtWith)) ||
                              how.reader == Reader::kStallsUntilExit);
        const bool read_out = out_open && !stalled;
        if (exited && !out_open && !err_open) break;

        // Wake for the next timed step, and to look at the wait channel or for the exit while no
        // pipe can wake the loop.
        const bool timed = !answered || (how.signal != 0 && (!signals_sent || !exited));
        const bool idle = !read_out && !err_open;
        int timeout = -1;
        if (how.signal_when_blocked && !signalled)
            timeout = 1;
        else if (timed || idle || stalled)
            timeout = 5;
        pollfd fds[2] = {{read_out ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                (k == 0 ? out_open : err_open) = false;
            }
        }
    }
    close_input();
    drop_emulator_abort_line(outcome);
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

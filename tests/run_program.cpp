#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Limits on an idle machine for what a working program does in milliseconds: show its prompt,
// block on a pipe that nobody reads, end once signalled.
constexpr milliseconds kIdleLimit{10000};
// A reader that comes back later than meshdup waits for one that has stopped, a second.
constexpr milliseconds kLateReader{2000};
// How much slower a program runs under the emulator, at most: its start-up is the slowest part.
constexpr int kEmulatorSlowdown = 20;

// The limit of a wait: kIdleLimit, times the emulator's slowdown, times the number of runnable
// processes for each core when there are more of them than cores.
milliseconds patience() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    const double busy = std::max(1.0, load / cores);
    const int slowdown = kEmulator.empty() ? 1 : kEmulatorSlowdown;
    return milliseconds(static_cast<long long>(static_cast<double>(kIdleLimit.count()) * slowdown * busy));
}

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

// The kernel's wait channel while a write waits for room in a pipe: pipe_write, or
// anon_pipe_write in newer kernels.
bool blocked_writing_pipe(pid_t pid) { return proc_file(pid, "wchan").find("pipe_write") != std::string::npos; }

// The wait channel while the program polls standard output for room: poll_schedule_timeout or
// do_sys_poll, natively as under the emulator, which passes the poll on.
bool waiting_for_room(pid_t pid) { return proc_file(pid, "wchan").find("poll") != std::string::npos; }

std::size_t unread_bytes(int pipe_end) {
    int count = 0;
    ioctl(pipe_end, FIONREAD, &count);
    return static_cast<std::size_t>(count);
}

[[noreturn]] void exec_child(const Invocation& how, int (&in)[2], int (&out)[2], int (&err)[2]) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (how.stdout_file.empty()) {
        dup2(out[1], 1);
    } else {
        // A file that cannot be opened must not leave the pipe in its place, where the run
        // would go as if nothing were wrong.
        const int file = open(how.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) {
            dprintf(2, "test harness: cannot open %s: %s\n", how.stdout_file.c_str(), std::strerror(errno));
            _exit(127);
        }
        dup2(file, 1);
    }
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

// One run, watched step by step: each step looks at what the program has shown and acts on it.
class Session {
public:
    explicit Session(const Invocation& how) : how_(how), limit_(patience()) {
        make_pipe(in_);
        make_pipe(out_);
        make_pipe(err_);
        child_ = fork();
        if (child_ == 0) exec_child(how_, in_, out_, err_);
        // The read end of standard input stays open here, to see when the answer has been read.
        close(out_[1]);
        close(err_[1]);
        in_fd_ = in_[1];
        fcntl(in_fd_, F_SETFL, O_NONBLOCK);
        if (how_.reader == Reader::kClosed) close_stream(0);
        answered_ = !how_.answer_after_prompt;
        start_ = Clock::now();
    }

    Outcome finish() {
        while (!(exited_ && !open_[0] && !open_[1])) step();
        close_input();
        close(in_[0]);
        drop_emulator_abort_line(outcome_);
        return outcome_;
    }

private:
    void step() {
        now_ = Clock::now();
        if (!prompted_ && shows_prompt()) {
            prompted_ = true;
            prompted_at_ = now_;
        }
        if (!answered_ && (prompted_ || now_ - start_ >= limit_)) {
            outcome_.prompt_before_answer = prompted_;
            answered_ = true;
        }
        if (answered_) flush_input();
        if (how_.signal != 0) send_due_signals();
        if (!exited_ && waitpid(child_, &wait_status_, WNOHANG) == child_) {
            exited_ = true;
            outcome_.status = describe(wait_status_);
        }
        if (!exited_ && signalled_ && now_ - last_signal_ >= limit_) give_up();
        if (!exited_ && how_.signal != 0 && !signalled_ && now_ - start_ >= limit_) give_up();
        read_available();
    }

    // The prompt shows on a pipe; wherever standard output goes, the answer is read after it.
    bool shows_prompt() const {
        const bool answer_read = !how_.input.empty() && written_ == how_.input.size() && unread_bytes(in_[0]) == 0;
        return outcome_.out.find('\n') != std::string::npos || answer_read;
    }

    // Small answers fit in the pipe; a long input is written as the program reads it.
    void flush_input() {
        while (in_fd_ >= 0 && written_ < how_.input.size()) {
            const ssize_t n = write(in_fd_, how_.input.data() + written_, how_.input.size() - written_);
            if (n <= 0) break;
            written_ += static_cast<std::size_t>(n);
        }
        if (written_ == how_.input.size() && !how_.close_stdin_late) close_input();
    }

    void close_input() {
        if (in_fd_ >= 0) close(in_fd_);
        in_fd_ = -1;
    }

    void send_due_signals() {
        if (!signalled_ && first_signal_due()) {
            send(how_.signal);
            signalled_ = true;
            close_input();
        }
        if (signalled_ && !taken_in_ && !outcome_.err.empty()) {
            taken_in_ = true;
            taken_in_at_ = now_;
        }
        if (signalled_ && !second_sent_ && second_signal_due()) {
            send(how_.second_signal);
            second_sent_ = true;
        }
    }

    bool first_signal_due() const {
        if (!answered_) return false;
        if (how_.signal_when_blocked) return exited_ || blocked_writing_pipe(child_);
        return prompted_ && now_ - prompted_at_ >= milliseconds(how_.signal_after_ms);
    }

    bool second_signal_due() const {
        if (how_.second_signal == 0) return false;
        if (how_.second_signal_after_ms < 0) return true;
        return taken_in_ && now_ - taken_in_at_ >= milliseconds(how_.second_signal_after_ms);
    }

    bool signals_sent() const { return signalled_ && (how_.second_signal == 0 || second_sent_); }

    // Every signal sent has reached the program's handlers: the first one's message shows, and a
    // second one sent after that has the program waiting for the reader. One sent right after
    // the first may have merged with it, and leaves nothing to see.
    bool signals_taken_in() const {
        if (!signals_sent() || !taken_in_) return false;
        return how_.second_signal == 0 || how_.second_signal_after_ms < 0 || waiting_for_room(child_);
    }

    bool reader_stalls() const {
        if (!answered_ || exited_) return false;
        switch (how_.reader) {
            case Reader::kStallsUntilSignal: return !signals_taken_in();
            case Reader::kReadsLate: return !taken_in_ || now_ - taken_in_at_ < kLateReader;
            case Reader::kStallsUntilExit: return true;
            default: return false;
        }
    }

    void send(int signal) {
        if (!exited_) kill(child_, signal);
        last_signal_ = Clock::now();
    }

    void give_up() {
        kill(child_, SIGKILL);
        waitpid(child_, &wait_status_, 0);
        exited_ = true;
        outcome_.status = "hung";
    }

    void close_stream(int k) {
        close(k == 0 ? out_[0] : err_[0]);
        open_[k] = false;
    }

    // Waits for output for a moment when the next step has something to look at before any
    // output comes, else until output comes or the streams close.
    void read_available() {
        const bool read_out = open_[0] && !reader_stalls();
        const bool watching = !answered_ || (how_.signal != 0 && !exited_) || reader_stalls();
        const bool idle = !read_out && !open_[1];
        int timeout = -1;
        if (how_.signal_when_blocked && !signalled_)
            timeout = 1;
        else if (watching || idle)
            timeout = 5;
        pollfd fds[2] = {{read_out ? out_[0] : -1, POLLIN, 0}, {open_[1] ? err_[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) throw std::runtime_error("poll");
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0)
                (k == 0 ? outcome_.out : outcome_.err).append(buffer, static_cast<std::size_t>(n));
            else
                close_stream(k);
        }
    }

    const Invocation& how_;
    const milliseconds limit_;
    int in_[2], out_[2], err_[2];
    pid_t child_;
    int in_fd_;  // the write end of standard input, -1 once closed
    bool open_[2] = {true, true};  // standard output's and error's read ends
    std::size_t written_ = 0;
    Outcome outcome_;
    int wait_status_ = 0;
    Clock::time_point start_, now_, prompted_at_, taken_in_at_, last_signal_;
    bool answered_, prompted_ = false, signalled_ = false, taken_in_ = false, second_sent_ = false,
                    exited_ = false;
};

}  // namespace

Outcome run(const Invocation& how) { return Session(how).finish(); }

bool is_full_device(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 &&
           minor(info.st_rdev) == 7;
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

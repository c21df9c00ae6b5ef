// Runs a built program as a user would: an answer on standard input, in a directory of its own,
// and captures everything it hands back.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

struct Outcome {
    std::string out;
    std::string err;
    std::string status;  // "exit 0", "exit 2", "signal 6" ..., or "hung": killed, as the program
                         // did not show the event that the run waited for, or went on running
                         // long after its last signal
    bool prompt_before_answer = false;  // with answer_after_prompt: a whole line came first
};

// How standard output, when it is a pipe, is read once the answer is written.
enum class Reader {
    kReadsAll,           // as it comes
    kStallsUntilSignal,  // not at all until the program has taken in the signals: the first one's
                         // message shows, and a second one sent after that has the program
                         // waiting for room in the pipe; or until it has ended
    kReadsLate,          // not at all until two seconds after the first signal's message shows:
                         // later than meshdup waits for a reader that has stopped
    kStallsUntilExit,    // not at all until the program has ended
    kClosed,             // closed before the program writes anything
};

// Runs program with the given standard input in directory dir. The waits are for events, not
// for time: each has a limit far beyond what a working program needs, longer under an
// emulator and on a busy machine, past which the run is "hung".
// When signal is not 0, sends it signal_after_ms milliseconds after the program shows its
// prompt (its handlers are in by then), or, with signal_when_blocked, once the program is
// blocked writing to a stalled pipe. The prompt shows through a pipe; elsewhere the answer
// leaving standard input shows it was written. Then second_signal: right after the first when
// second_signal_after_ms is -1, as timeout sends a signal to the program and then to its
// process group, or that long after the first one's message shows.
struct Invocation {
    std::string program;
    std::string input;
    std::string dir = ".";
    std::vector<std::string> args = {};
    int signal = 0;
    int signal_after_ms = -1;
    bool signal_when_blocked = false;
    int second_signal = 0;
    int second_signal_after_ms = -1;
    bool close_stdin_late = false;  // keep stdin open until the signal has been sent
    bool answer_after_prompt = false;  // write the input only once stdout has shown a whole line
    Reader reader = Reader::kReadsAll;
    std::string stdout_file = {};  // instead of a pipe, e.g. "/dev/null"; opening it must work
    long file_size_limit = -1;     // RLIMIT_FSIZE, SIGXFSZ ignored: writes beyond it fail, EFBIG
    std::vector<std::string> prefix = {};  // host programs that run it, e.g. setpriv
};
Outcome run(const Invocation& how);

// Whether path is the kernel's full device, a character device 1:7 on which every write fails
// with ENOSPC. A build chroot may have a stand-in of that name, a regular file, which is not.
bool is_full_device(const std::string& path);

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;  // folders in name too
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// make check-all sets MESHDUP_LONG=1 for the long sweeps; make test leaves it empty.
inline bool long_sweep() {
    const char* value = std::getenv("MESHDUP_LONG");
    return value && *value && std::string(value) != "0";
}

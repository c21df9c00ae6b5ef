// Guards against six faults of the run-time library (Debian's libf2c 20140711). The first two
// definitions replace the library's own tables: the library reaches them through the dynamic
// symbol table, so the executable's definitions are the ones it uses.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "f2c_io.h"
#include "platform.h"
#include "stages.h"

// Fault: list-directed input classifies a character c by f__ltab[c + 1], a table of 129 entries
// (end of file, then 0 to 127), and reads past its end for the bytes 128 to 255, so their class
// changed from run to run. This table has the library's first 129 entries and gives every byte
// from 128 up the class 0: an ordinary character, never a blank, separator, quote, sign or
// exponent letter.
namespace ltab {
constexpr char kSep = 1, kBlank = 2, kQuote = 4, kExp = 8, kSign = 16, kWhite = 32;
}
extern "C" {
char f__ltab[1 + 256] = {
    0,  // end of file
    0, 0, ltab::kQuote, 0, 0, 0, 0, 0, 0, ltab::kWhite | ltab::kBlank, ltab::kSep | ltab::kWhite,
    0, 0, 0, 0, 0,                                                              // 0x00 - 0x0f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                             // 0x10 - 0x1f
    ltab::kSep | ltab::kBlank | ltab::kWhite, 0, ltab::kQuote, 0, 0, 0, 0, ltab::kQuote, 0, 0, 0,
    ltab::kSign, ltab::kSep, ltab::kSign, 0, ltab::kSep,                        // 0x20 - 0x2f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                             // 0x30 - 0x3f
    0, 0, 0, 0, ltab::kExp, ltab::kExp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // 0x40 - 0x4f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                             // 0x50 - 0x5f
    ltab::kQuote, 0, 0, 0, ltab::kExp, ltab::kExp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60 - 0x6f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                             // 0x70 - 0x7f
};  // 0x80 - 0xff: zero
}

// Fault: an OPEN that can read the file neither read-write nor read-only falls back to opening
// it with mode "w" (f__w_mode[1] for a formatted unit), which empties it. Read-only there makes
// the fallback fail as the read-only attempt did, so the OPEN reports that error and the file
// keeps its bytes. The other modes are the library's own.
extern "C" {
const char* f__w_mode[4] = {"wb", "r", "r+b", "r+"};
}

// Fault: the library stores a list-directed integer by converting the double it has read to 32
// bits, which C leaves undefined beyond the range: x86 stores the most negative integer, ARM,
// POWER, s390x and MIPS the nearest end of the range. The library keeps that double in f__lx
// until it reads the next number. An item it stored (a null value or a slash keeps the old
// content, so the item changes) from beyond the range is made the most negative integer.
extern "C" double f__lx;

void get_int_as_x86(integer& value) {
    const integer before = value;
    get_int(value);
    const bool beyond = !(f__lx >= INT_MIN && f__lx <= INT_MAX);
    if (value != before && beyond) value = INT_MIN;
}

// Fault: the library's handlers for interrupt, termination and quit print with stdio and call
// exit() from inside the handler, which can hang on a lock when the signal lands inside stdio.
// These handlers use only async-signal-safe calls. The first ending signal writes its message at
// once; standard output is then handed over as far as the report had got, in whole lines:
// straight from the stream's buffer, or, while a WRITE or a flush has the stream midway, by
// end_run_if_due() once it is whole again. A later ending signal ends the run, silently, as the
// first one says, only when the hand-over waits on a reader that does not read: one that takes
// nothing for a second. While the reader takes the lines, they go on out. So a signal sent
// twice (`timeout` sends it to the program, then to its process group) cuts no line, and a
// reader that never reads (`meshdup | less` left open) cannot keep the run alive.
namespace {

struct Ending {
    int signal;
    const char* message;
    bool aborts;  // else exit status 1
};
// In the order the library installs them.
constexpr Ending kEndings[] = {
    {SIGFPE, "Floating Exception\n", true}, {SIGABRT, "IOT Trap\n", true},
    {SIGTRAP, "Trace trap\n", true},        {SIGQUIT, "Quit signal\n", true},
    {SIGINT, "Interrupt\n", false},         {SIGTERM, "Killed\n", false},
};

volatile sig_atomic_t deferring = 0;  // standard output's stream is midway
volatile sig_atomic_t ending = 0;     // the first ending signal, once it has come

// A reader that reads makes room in a pipe within milliseconds, even on a busy machine; one that
// leaves it full for this long has stopped reading.
constexpr int kReaderPatienceMs = 1000;

const Ending& ending_of(int signal) {
    const Ending* e = kEndings;
    while (e->signal != signal) ++e;
    return *e;
}

void write_all(int fd, Bytes bytes) {
    while (bytes.from < bytes.to) {
        const ssize_t n = write(fd, bytes.from, static_cast<std::size_t>(bytes.to - bytes.from));
        if (n <= 0) return;
        bytes.from += n;
    }
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const Ending& e : kEndings) sigaddset(&set, e.signal);
    return set;
}

[[noreturn]] void finish(int signal) {
    if (!ending_of(signal).aborts) _exit(1);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &fallback, nullptr);  // so that the abort below is not caught again
    abort();
}

// The hand-over may block on a reader that does not read: from here on a later signal may come
// through, and ends the run if the reader has stopped reading.
[[noreturn]] void hand_over_and_finish() {
    const sigset_t all = ending_signals();
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    write_all(STDOUT_FILENO, stdout_unwritten());
    finish(ending);
}

// Whether standard output stays full for as long as a reader that reads could take to read.
// A reader that reads keeps it full much of the time, as the report comes faster than it is
// read, so only a wait tells the two apart. A file, or a pipe whose reader has gone, shows
// room or an error at once, and the write itself then goes on or fails.
bool reader_stalls() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, kReaderPatienceMs) == 0;
}

void begin_ending(int signal) {
    ending = signal;  // the handler runs with every ending signal blocked: no other is midway
    const char* message = ending_of(signal).message;
    write_all(STDERR_FILENO, {message, message + std::strlen(message)});
    if (!deferring) hand_over_and_finish();
}

void on_signal(int signal) {
    const int saved = errno;
    if (!ending)
        begin_ending(signal);
    else if (reader_stalls())
        finish(ending);
    errno = saved;  // the interrupted stdio call may report its own errno
}

}  // namespace

void install_signal_handlers() {
    for (const Ending& e : kEndings) {
        struct sigaction action {};
        sigaction(e.signal, nullptr, &action);
        const bool stays_ignored = e.signal == SIGQUIT || e.signal == SIGINT;
        if (stays_ignored && action.sa_handler == SIG_IGN) continue;
        action.sa_handler = on_signal;
        action.sa_mask = ending_signals();
        // A write blocked on a full pipe goes on after the handler: cut short, stdio would drop
        // the lines it holds.
        action.sa_flags = SA_RESTART;
        sigaction(e.signal, &action, nullptr);
    }
}

// The fences keep the compiler from moving the flag across the stdio calls it brackets.
void defer_end_of_run() {
    deferring = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Fault: the library never looks at a write's result, so a report lost to a full disk, a closed
// standard output or a broken pipe (SIGPIPE ignored) ended with status 0. The stream's error
// flag, checked after every WRITE, costs no system call. A failure ends the run through the
// library's own fatal I/O report, under the name the library gives a failed flush, with the
// errno of the failed write and the state of the WRITE just made on unit 6.
void end_run_if_due() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    deferring = 0;
    if (ending) hand_over_and_finish();
    if (ferror_unlocked(stdout)) f__fatal(errno, "write end");
}

void hand_over_stdout() {
    defer_end_of_run();
    std::fflush(stdout);
    end_run_if_due();
}

// Fault: with a standard descriptor closed, the OPEN of the mesh file takes its number, and the
// report or the library's fatal I/O report is written into the mesh file. A descriptor that
// cannot do what the closed one could not keeps the number taken: /dev/null opened for reading
// in place of standard output or error, for writing in place of standard input, so every
// transfer on it fails with EBADF, as it did.
void take_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);  // the lowest free: fd
}

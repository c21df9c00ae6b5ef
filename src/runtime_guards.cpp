// Guards against four faults of the run-time library (Debian's libf2c 20140711). Three
// definitions below replace the library's own: the library reaches its tables through the
// dynamic symbol table, so the executable's definition is the one it uses.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "f2c_io.h"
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
// These handlers use only async-signal-safe calls. Standard output is handed over as far as the
// report had got: straight from the stream's buffer, unless a WRITE is under way, in which case
// the handler lets that line finish and release_signals() ends the run.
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

volatile sig_atomic_t writing_line = 0;
volatile sig_atomic_t pending_signal = 0;

void write_all(int fd, const char* from, const char* to) {
    while (from < to) {
        const ssize_t n = write(fd, from, static_cast<std::size_t>(to - from));
        if (n <= 0) return;
        from += n;
    }
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const Ending& ending : kEndings) sigaddset(&set, ending.signal);
    return set;
}

[[noreturn]] void end_run(int signal) {
    const sigset_t all = ending_signals();
    sigprocmask(SIG_BLOCK, &all, nullptr);  // one message, even when a second signal follows
    const Ending* ending = kEndings;
    while (ending->signal != signal) ++ending;
    write_all(STDERR_FILENO, ending->message, ending->message + std::strlen(ending->message));
    write_all(STDOUT_FILENO, stdout->_IO_write_base, stdout->_IO_write_ptr);
    if (!ending->aborts) _exit(1);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &fallback, nullptr);  // so that the abort below is not caught again
    abort();
}

void on_signal(int signal) {
    if (writing_line)
        pending_signal = signal;
    else
        end_run(signal);
}

}  // namespace

void install_signal_handlers() {
    for (const Ending& ending : kEndings) {
        struct sigaction action {};
        sigaction(ending.signal, nullptr, &action);
        const bool stays_ignored = ending.signal == SIGQUIT || ending.signal == SIGINT;
        if (stays_ignored && action.sa_handler == SIG_IGN) continue;
        action.sa_handler = on_signal;
        action.sa_mask = ending_signals();
        action.sa_flags = 0;  // no restart: a write blocked on a full pipe gives way
        sigaction(ending.signal, &action, nullptr);
    }
}

void hold_signals() { writing_line = 1; }

void release_signals() {
    writing_line = 0;
    if (pending_signal) end_run(pending_signal);
}

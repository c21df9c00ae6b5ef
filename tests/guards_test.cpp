// The run-time library's faults that meshdup guards against: a file it cannot read must keep
// its bytes, bytes 128-255 must read the same in every run, every signal must end the run with
// the report's lines whole, and a report that could not be written must not end with status 0.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expected_output.h"
#include "f2c_io.h"
#include "run_program.h"

extern "C" {
extern char f__ltab[1 + 256];
integer s_rsli(icilist*);
integer e_rsli();
}

namespace {

const std::string kHeader = "h\nh\nh\n";

// Prefixes that start the program with a standard descriptor closed. Without LD_PRELOAD: a
// preloaded library may open a file before main and be given the closed descriptor, and the
// program's writes would then reach that file (libfaketime's shared memory, under reprotest).
const std::vector<std::string> kNoStdout = {"env", "-u", "LD_PRELOAD", "sh", "-c", "exec \"$@\" >&-", "sh"};
const std::vector<std::string> kNoStderr = {"env", "-u", "LD_PRELOAD", "sh", "-c", "exec \"$@\" 2>&-", "sh"};

// The first 129 entries are the library's own classes; the bytes from 128 up are ordinary.
TEST(CharacterClasses, LibraryTableExtendedWithOrdinaryBytes) {
    void* library = dlopen("libf2c.so.2", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* own = static_cast<const char*>(dlsym(library, "f__ltab"));
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, f__ltab);
    EXPECT_EQ(std::memcmp(own, f__ltab, 129), 0);
    for (int c = 128; c < 256; ++c) EXPECT_EQ(f__ltab[c + 1], 0) << c;
    dlclose(library);
}

// The library reads "-0.0" as +0.0: a case about -0.0 has to write an underflow.
TEST(ListInput, OnlyAnUnderflowGivesMinusZero) {
    const struct {
        const char* text;
        bool minus;
    } kZeros[] = {{"0", false}, {"-0", false}, {"-0.0", false}, {"-0e5", false}, {"-1e-400", true}};
    for (const auto& zero : kZeros) {
        double value = 1.0;
        icilist from{0, const_cast<char*>(zero.text), 0, nullptr, static_cast<ftnint>(std::strlen(zero.text)), 1};
        s_rsli(&from);
        get_real(value);
        e_rsli();
        EXPECT_EQ(value, 0.0) << zero.text;
        EXPECT_EQ(std::signbit(value), zero.minus) << zero.text;
    }
}

struct HighByteCase {
    const char* name;
    std::string answer;
    std::string file_name;
    std::string mesh;
    std::string out;
    std::string err;
    std::string status;
};

const std::string kOnePair = report({{1, 2}});

const HighByteCase kHighByteCases[] = {
    {"a coordinate that starts with 0xC1", "'m.dat'\n", "m.dat", kHeader + "0 1 0\n1 \xC1 0 0\n", kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), "signal 6"},
    {"0xC1 after a number is left for the next value", "'m.dat'\n", "m.dat",
     kHeader + "0 1 0\n1 2.5\xC1 0 0\n", kPrompt, mesh_fatal("invalid number: incomprehensible list input"),
     "signal 6"},
    {"0xFF after the last value of a record", "'m.dat'\n", "m.dat",
     kHeader + "0 2 0\xFF\n1 1 2 3e0\xFF\xC1\n2 1 2 3\xE9\n", kOnePair, "", "exit 0"},
    {"0x80 before an exponent", "'m.dat'\n", "m.dat", kHeader + "0 1 0\n1 1\x80+5 0 0\n", kPrompt,
     mesh_fatal("invalid number: incomprehensible list input"), "signal 6"},
    {"an unquoted answer that starts with a high byte", "\xC3\xA9t\xC3\xA9.dat\n", "\xC3\xA9t\xC3\xA9.dat",
     kHeader + "0 2 0\n1 1 1 1\n2 1 1 1\n", kOnePair, "", "exit 0"},
    {"an unquoted answer that is one high byte", "\xC1\n", "\xC1", kHeader + "0 2 0\n1 1 1 1\n2 1 1 1\n",
     kOnePair, "", "exit 0"},
};

TEST(HighBytes, SameSpecifiedResultInEveryRun) {
    for (const HighByteCase& c : kHighByteCases) {
        TempDir dir;
        dir.write(c.file_name, c.mesh);
        for (int repeat = 0; repeat < 20; ++repeat) {
            const Outcome got = run({MESHDUP_BINARY, c.answer, dir.path()});
            ASSERT_EQ(got.out, c.out) << c.name << ", run " << repeat;
            ASSERT_EQ(got.err, c.err) << c.name << ", run " << repeat;
            ASSERT_EQ(got.status, c.status) << c.name << ", run " << repeat;
        }
    }
}

// A mesh of identical points: its report has npoint * (npoint - 1) / 2 lines.
std::string identical_points(int n) {
    std::string text = kHeader + "0 " + std::to_string(n) + " 0\n";
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + " 0.5 0.5 0.5\n";
    return text;
}

struct Stamp {
    std::string bytes;
    timespec modified;
};
Stamp stamp(const TempDir& dir, const std::string& name) {
    struct stat info {};
    stat(dir.file(name).c_str(), &info);
    return {dir.read(name), info.st_mtim};
}
void expect_unchanged(const Stamp& before, const Stamp& after, const std::string& what) {
    EXPECT_EQ(after.bytes, before.bytes) << what;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << what;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << what;
}

// The library opens the mesh file read-write where it may: a run never changes it.
TEST(MeshFile, KeepsItsBytesAndTimeWhateverTheRunDoes) {
    const std::string complete = kHeader + "0 2 0\n1 1 1 1\n2 1 1 1\ntrailing text\n";
    const std::string malformed = kHeader + "0 2 0\n1 1 x 1\n";
    const std::string long_report = [] {
        std::string text = kHeader + "0 20000 0\n";
        for (int i = 1; i <= 20000; ++i) text += std::to_string(i) + " 0 0 0\n";
        return text;
    }();
    // With a standard descriptor closed, the mesh file would be opened on its number.
    struct Trial {
        const char* what;
        std::string mesh;
        int signal;
        std::vector<std::string> prefix;
    } trials[] = {{"a complete run", complete, 0, {}},
                  {"a failed run", malformed, 0, {}},
                  {"an interrupted run", long_report, SIGINT, {}},
                  {"a quit run", long_report, SIGQUIT, {}},
                  {"a run with standard output closed", identical_points(200), 0, kNoStdout},
                  {"a failed run with standard error closed", malformed, 0, kNoStderr}};
    for (const Trial& t : trials) {
        TempDir dir;
        dir.write("m.dat", t.mesh);
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, dir.file("m.dat").c_str(), past, 0);
        const Stamp before = stamp(dir, "m.dat");
        Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
        how.signal = t.signal;
        how.signal_after_ms = t.signal ? 150 : -1;
        how.stdout_file = "/dev/null";
        how.prefix = t.prefix;
        how.file_size_limit = 1 << 24;  // a mesh file that grows stops there, not at a full disk
        run(how);
        expect_unchanged(before, stamp(dir, "m.dat"), t.what);
    }
}

// A file that exists but that its owner may only write: the OPEN fails and the file keeps every
// byte. Root opens any file, so a run as root keeps its identity but loses the capabilities
// that override file permissions; the program, and the emulator's files, stay within reach.
TEST(MeshFile, UnreadableFileIsReportedNotEmptied) {
    TempDir dir;
    dir.write("w.dat", kHeader + "0 1 0\n1 1 1 1\n");
    chmod(dir.file("w.dat").c_str(), 0200);
    Invocation how{MESHDUP_BINARY, "'w.dat'\n", dir.path()};
    if (geteuid() == 0) {
        const char* kOverrides = "-dac_override,-dac_read_search";
        how.prefix = {"setpriv", std::string("--inh-caps=") + kOverrides,
                      std::string("--bounding-set=") + kOverrides, "--"};
    }
    const Stamp before = stamp(dir, "w.dat");
    const Outcome got = run(how);
    EXPECT_EQ(got.out, kPrompt);
    EXPECT_EQ(got.err, mesh_fatal("open: Permission denied", "w.dat"));
    EXPECT_EQ(got.status, "signal 6");
    expect_unchanged(before, stamp(dir, "w.dat"), "the unreadable file");
}

struct Ending {
    int signal;
    const char* message;
    const char* status;
};
const Ending kEndings[] = {
    {SIGINT, "Interrupt\n", "exit 1"},       {SIGTERM, "Killed\n", "exit 1"},
    {SIGQUIT, "Quit signal\n", "signal 6"},  {SIGFPE, "Floating Exception\n", "signal 6"},
    {SIGABRT, "IOT Trap\n", "signal 6"},     {SIGTRAP, "Trace trap\n", "signal 6"},
};

TEST(Signals, AtThePromptEachEndsTheRunAsTheTableSays) {
    TempDir dir;
    for (const Ending& e : kEndings) {
        Invocation how{MESHDUP_BINARY, "", dir.path()};
        how.signal = e.signal;
        how.signal_after_ms = 100;
        how.close_stdin_late = true;
        const Outcome got = run(how);
        EXPECT_EQ(got.out, kPrompt) << e.message;
        EXPECT_EQ(got.err, e.message);
        EXPECT_EQ(got.status, e.status) << e.message;
    }
}

TEST(Signals, AnInterruptIgnoredAtStartStaysIgnored) {
    TempDir dir;
    Invocation how{MESHDUP_BINARY, "", dir.path()};
    how.prefix = {"sh", "-c", "trap '' INT; exec \"$@\"", "sh"};
    how.signal = SIGINT;
    how.signal_after_ms = 100;
    how.close_stdin_late = true;  // then end of input ends the run through the library's report
    const Outcome got = run(how);
    EXPECT_EQ(got.out, kPrompt);
    EXPECT_EQ(got.err, "list in: end of file\napparent state: unit 5 (unnamed)\nlast format: list io\n"
                       "lately reading direct formatted external IO\n");
    EXPECT_EQ(got.status, "signal 6");
}

// The report of n identical points: whole, or cut after its first line at or beyond limit bytes.
std::string identical_report(int n, std::size_t limit = std::string::npos) {
    std::string text = kPrompt;
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j) {
            if (text.size() >= limit) return text;
            text += pair_line(i, j);
        }
    return text + report_end(static_cast<long long>(n) * (n - 1) / 2);
}

// True when out is the start of that report, cut anywhere.
bool is_report_prefix(const std::string& out, int n) {
    const std::string expected = identical_report(n, out.size());
    return expected.size() >= out.size() && expected.compare(0, out.size(), out) == 0;
}

// True when out is the start of that report, cut at a line end: no line lost, cut or doubled.
bool is_whole_lines_of_report(const std::string& out, int n) {
    return !out.empty() && out.back() == '\n' && is_report_prefix(out, n);
}

// Where a run's standard output goes.
enum class Target { kPipe, kDevNull, kFile };

struct SweepCase {
    const Ending& ending;
    bool twice;  // sent twice at once, as timeout sends it: to the program, then to its group
    Target target;
};

// Signals at random moments of long runs: while the mesh is read, during the search, while a
// line is written. No run may hang; each ends with one message and the status of its signal,
// and with the lines written so far whole, in a file and through a pipe whose reader reads.
void sweep_signals(const std::vector<SweepCase>& cases, int runs_each) {
    TempDir dir;
    dir.write("m.dat", identical_points(50000));
    std::mt19937 rng(7);
    for (std::size_t r = 0; r < cases.size() * static_cast<std::size_t>(runs_each); ++r) {
        const SweepCase& c = cases[r % cases.size()];
        Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
        how.signal = c.ending.signal;
        how.second_signal = c.twice ? c.ending.signal : 0;
        how.signal_after_ms = static_cast<int>(rng() % 250);
        if (c.target == Target::kDevNull) how.stdout_file = "/dev/null";
        if (c.target == Target::kFile) how.stdout_file = dir.file("out");
        const Outcome got = run(how);
        const std::string out = c.target == Target::kFile ? dir.read("out") : got.out;
        const std::string where = "run " + std::to_string(r) + ", signal " + std::to_string(c.ending.signal) +
                                  " after " + std::to_string(how.signal_after_ms) + " ms: " + got.status;
        ASSERT_EQ(got.err, c.ending.message) << where;
        ASSERT_EQ(got.status, c.ending.status) << where;
        if (c.target != Target::kDevNull) {
            ASSERT_TRUE(is_whole_lines_of_report(out, 50000)) << where << ": " << out.size() << " bytes";
        }
    }
}

TEST(Signals, AtRandomMomentsOfLongRunsEveryRunEnds) {
    sweep_signals({{kEndings[0], false, Target::kDevNull},
                   {kEndings[1], false, Target::kPipe},
                   {kEndings[2], false, Target::kDevNull},
                   {kEndings[0], false, Target::kPipe},
                   {kEndings[1], false, Target::kDevNull},
                   {kEndings[2], false, Target::kPipe}},
                  long_sweep() ? 50 : 3);
}

// The second signal comes while the first one's lines go out, to a reader that takes them: it
// must not cut them short.
TEST(Signals, SentTwiceAtRandomMomentsCutNoLine) {
    sweep_signals({{kEndings[0], true, Target::kFile},
                   {kEndings[0], true, Target::kPipe},
                   {kEndings[1], true, Target::kFile},
                   {kEndings[1], true, Target::kPipe}},
                  long_sweep() ? 100 : 5);
}

// The bytes an empty pipe takes before a write to it blocks, and stdio's buffer for a pipe.
struct PipeSizes {
    std::size_t capacity;
    std::size_t buffer;
};
PipeSizes pipe_sizes() {
    int fds[2];
    if (pipe(fds) != 0) return {0, 0};
    struct stat info {};
    fstat(fds[1], &info);
    const PipeSizes sizes{static_cast<std::size_t>(fcntl(fds[0], F_GETPIPE_SZ)),
                          static_cast<std::size_t>(info.st_blksize)};
    close(fds[0]);
    close(fds[1]);
    return sizes;
}
std::size_t pipe_capacity() { return pipe_sizes().capacity; }

// The number of identical points whose report, past the prompt, overfills an empty pipe by
// less than one stdio buffer: with the prompt read, the run's last write, the flush at its end,
// is the one that blocks.
int points_that_block_the_last_flush() {
    const PipeSizes pipe = pipe_sizes();
    if (pipe.capacity == 0) return 0;
    for (int n = 2;; ++n) {
        const std::size_t body = identical_report(n).size() - kPrompt.size();
        if (body > pipe.capacity) return body < pipe.capacity + pipe.buffer ? n : 0;
    }
}

// Standard output is a pipe that its reader leaves full; the first signal comes once meshdup
// is blocked writing to it. A second one (if any) comes right after it, as timeout sends it, or
// second_after_ms after meshdup has taken in the first, when it surely is a second delivery.
struct BlockedCase {
    const char* name;
    bool at_last_flush;  // else blocked mid-report, on a report of 50000 identical points
    int signal;
    int second_signal;
    int second_after_ms;  // -1: at once
    Reader reader;
    const Ending& ending;
};
const BlockedCase kBlockedCases[] = {
    {"an interrupt, then the reader reads", false, SIGINT, 0, -1, Reader::kStallsUntilSignal, kEndings[0]},
    {"a termination, then the reader reads", false, SIGTERM, 0, -1, Reader::kStallsUntilSignal, kEndings[1]},
    {"a quit, then the reader reads", false, SIGQUIT, 0, -1, Reader::kStallsUntilSignal, kEndings[2]},
    {"an interrupt at the last flush, then the reader reads", true, SIGINT, 0, -1, Reader::kStallsUntilSignal,
     kEndings[0]},
    {"a termination, then the reader reads two seconds late", false, SIGTERM, 0, -1, Reader::kReadsLate,
     kEndings[1]},
    {"an interrupt at the last flush, then the reader reads two seconds late", true, SIGINT, 0, -1,
     Reader::kReadsLate, kEndings[0]},
    {"two interrupts at once, then the reader reads", false, SIGINT, SIGINT, -1, Reader::kStallsUntilSignal,
     kEndings[0]},
    {"two terminations at once at the last flush, then the reader reads", true, SIGTERM, SIGTERM, -1,
     Reader::kStallsUntilSignal, kEndings[1]},
    {"an interrupt, another 300 ms later, then the reader reads", false, SIGINT, SIGINT, 300,
     Reader::kStallsUntilSignal, kEndings[0]},
    {"a termination, another at the last flush, then the reader reads", true, SIGTERM, SIGTERM, 0,
     Reader::kStallsUntilSignal, kEndings[1]},
    {"an interrupt and a termination, nobody reads", false, SIGINT, SIGTERM, 300, Reader::kStallsUntilExit,
     kEndings[0]},
    {"two terminations, nobody reads", false, SIGTERM, SIGTERM, 300, Reader::kStallsUntilExit, kEndings[1]},
    {"a quit and an interrupt at the last flush, nobody reads", true, SIGQUIT, SIGINT, 300,
     Reader::kStallsUntilExit, kEndings[2]},
    {"an interrupt and a quit at the last flush, nobody reads", true, SIGINT, SIGQUIT, 300,
     Reader::kStallsUntilExit, kEndings[0]},
};

// The lines finished before a signal reach a reader that reads in full, however late it reads
// after one signal, and however many signals come while it reads: one that starts reading as
// soon as meshdup waits for it is well within the second that meshdup waits. A second signal
// while nobody reads ends the run a second later, without a second message, as the first one
// says: the reader then finds what the pipe held, cut wherever the pipe was full, and nothing
// after it.
TEST(Signals, OnABlockedPipeLinesStayWholeUnlessNobodyReads) {
    const int small = points_that_block_the_last_flush();
    ASSERT_GT(small, 0);
    TempDir dir;
    dir.write("large.dat", identical_points(50000));
    dir.write("small.dat", identical_points(small));
    for (const BlockedCase& c : kBlockedCases) {
        const int n = c.at_last_flush ? small : 50000;
        Invocation how{MESHDUP_BINARY, c.at_last_flush ? "'small.dat'\n" : "'large.dat'\n", dir.path()};
        how.answer_after_prompt = true;  // so the pipe is empty when the report starts
        how.reader = c.reader;
        how.signal = c.signal;
        how.signal_when_blocked = true;
        how.second_signal = c.second_signal;
        how.second_signal_after_ms = c.second_after_ms;
        const Outcome got = run(how);
        EXPECT_EQ(got.err, c.ending.message) << c.name;
        EXPECT_EQ(got.status, c.ending.status) << c.name;
        if (c.reader == Reader::kStallsUntilExit) {
            const std::size_t held = kPrompt.size() + pipe_capacity();
            EXPECT_TRUE(got.out == identical_report(n, held).substr(0, held)) << c.name << ": " << got.out.size() << " bytes";
        } else if (c.at_last_flush) {
            EXPECT_TRUE(got.out == identical_report(n)) << c.name << ": " << got.out.size() << " bytes";
        } else {
            EXPECT_TRUE(is_whole_lines_of_report(got.out, n)) << c.name << ": " << got.out.size() << " bytes";
        }
    }
}

// A report that does not reach standard output ends the run through the library's fatal I/O
// report, whether the failure shows at the prompt, mid-report or only at the final flush.
struct FailedWriteCase {
    const char* name;
    int npoint;               // identical points
    std::string stdout_file;  // "" for the pipe; "out" is made in the run's directory
    long file_size_limit;
    Reader reader;
    std::vector<std::string> prefix;
    std::size_t delivered;  // bytes of the report that reach standard output
    std::string err;
    std::string status;
};
const std::vector<std::string> kIgnoringSigpipe = {"sh", "-c", "trap '' PIPE; exec \"$@\"", "sh"};
const FailedWriteCase kFailedWriteCases[] = {
    {"standard output closed", 200, "", -1, Reader::kReadsAll, kNoStdout, 0,
     stdout_fatal("Bad file descriptor"), "signal 6"},
    {"a file that reaches its size limit at the final flush", 10, "out", 100, Reader::kReadsAll, {}, 100,
     stdout_fatal("File too large"), "signal 6"},
    {"a file that reaches its size limit mid-report", 200, "out", 20000, Reader::kReadsAll, {}, 20000,
     stdout_fatal("File too large"), "signal 6"},
    {"a pipe closed by its reader, SIGPIPE ignored", 200, "", -1, Reader::kClosed, kIgnoringSigpipe, 0,
     stdout_fatal("Broken pipe"), "signal 6"},
    // As `meshdup | head` users expect: the signal ends the run, silently.
    {"a pipe closed by its reader", 200, "", -1, Reader::kClosed, {}, 0, "", "signal 13"},
};

void check_failed_write(const FailedWriteCase& c) {
    TempDir dir;
    dir.write("m.dat", identical_points(c.npoint));
    Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
    how.stdout_file = c.stdout_file == "out" ? dir.file("out") : c.stdout_file;
    how.file_size_limit = c.file_size_limit;
    how.reader = c.reader;
    how.prefix = c.prefix;
    const Outcome got = run(how);
    const std::string delivered = c.stdout_file == "out" ? dir.read("out") : got.out;
    EXPECT_EQ(delivered, identical_report(c.npoint).substr(0, c.delivered)) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
}

TEST(FailedWrites, EndTheRunThroughTheLibrarysReport) {
    for (const FailedWriteCase& c : kFailedWriteCases) check_failed_write(c);
}

// A build chroot may put a regular file in place of /dev/full, where nothing fails.
TEST(FailedWrites, AFullDiskEndsTheRunThroughTheLibrarysReport) {
    if (!is_full_device("/dev/full")) GTEST_SKIP() << "/dev/full is not the full device here (character device 1:7)";
    check_failed_write({"a full disk", 2, "/dev/full", -1, Reader::kReadsAll, {}, 0,
                        stdout_fatal("No space left on device"), "signal 6"});
}

}  // namespace

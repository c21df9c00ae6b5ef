// The run-time library's faults that meshdup guards against: a file it cannot read must keep
// its bytes, bytes 128-255 must read the same in every run, and every signal must end the run.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expected_output.h"
#include "run_program.h"

extern "C" char f__ltab[1 + 256];

namespace {

const std::string kHeader = "h\nh\nh\n";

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
    struct Trial {
        const char* what;
        std::string mesh;
        int signal;
    } trials[] = {{"a complete run", complete, 0},
                  {"a failed run", malformed, 0},
                  {"an interrupted run", long_report, SIGINT},
                  {"a quit run", long_report, SIGQUIT}};
    for (const Trial& t : trials) {
        TempDir dir;
        dir.write("m.dat", t.mesh);
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, dir.file("m.dat").c_str(), past, 0);
        const Stamp before = stamp(dir, "m.dat");
        Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
        how.signal = t.signal;
        how.signal_after_ms = t.signal ? 150 : -1;
        how.discard_stdout = true;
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

// A mesh of identical points: its report has npoint * (npoint - 1) / 2 lines.
std::string identical_points(int n) {
    std::string text = kHeader + "0 " + std::to_string(n) + " 0\n";
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + " 0.5 0.5 0.5\n";
    return text;
}

// True when out is the start of that report, cut anywhere.
bool is_report_prefix(const std::string& out, int n) {
    std::string expected = kPrompt;
    for (int i = 1; i <= n && expected.size() < out.size(); ++i)
        for (int j = i + 1; j <= n && expected.size() < out.size(); ++j)
            expected += pair_line(i, j);
    return expected.compare(0, out.size(), out) == 0;
}

// Signals at random moments of long runs: while the mesh is read, during the search, while a
// line is written. No run may hang, and each ends with its message and status.
TEST(Signals, AtRandomMomentsOfLongRunsEveryRunEnds) {
    const int runs = long_sweep() ? 300 : 18;
    TempDir dir;
    dir.write("m.dat", identical_points(50000));
    std::mt19937 rng(7);
    const Ending kAsync[] = {kEndings[0], kEndings[1], kEndings[2]};
    for (int r = 0; r < runs; ++r) {
        const Ending& e = kAsync[r % 3];
        Invocation how{MESHDUP_BINARY, "'m.dat'\n", dir.path()};
        how.signal = e.signal;
        how.signal_after_ms = static_cast<int>(rng() % 250);
        how.discard_stdout = r % 2 == 0;
        const Outcome got = run(how);
        ASSERT_EQ(got.err, e.message) << "run " << r << " after " << how.signal_after_ms << " ms";
        ASSERT_EQ(got.status, e.status) << "run " << r;
        if (!how.discard_stdout) {
            ASSERT_TRUE(is_report_prefix(got.out, 50000)) << "run " << r;
        }
    }
}

}  // namespace

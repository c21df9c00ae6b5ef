// The run-time library's entry points, declared once, and the helpers that pass one item each.
// A statement stays a visible start / items / end run at its call site.
#pragma once

#include <cstdint>
#include <type_traits>

#include <f2c.h>  // defines abs, min and max as macros...
#undef abs        // ...which would break every standard header included after it
#undef min
#undef max

#include "fixed.h"

static_assert(std::is_same_v<integer, std::int32_t>, "the mesh format's integers are 32-bit");
static_assert(std::is_same_v<doublereal, double>);

extern "C" {
integer s_wsle(cilist*);
integer e_wsle();
integer s_rsle(cilist*);
integer e_rsle();
integer do_lio(ftnint* type, ftnint* count, char* item, ftnlen length);
integer f_open(olist*);
int s_stop(char* text, ftnlen length);
// The library's fatal I/O report: the system's reason for error codes below 100, the state of
// the last statement's unit, then every unit closed and an abort.
[[noreturn]] void f__fatal(int error, const char* context);
int MAIN__();  // C linkage, or the library's own do-nothing stub MAIN__ runs instead
}

// Item type codes of do_lio; not const, because the C signature takes pointers.
inline ftnint kTypeLong = 3, kTypeDouble = 5, kTypeChar = 9, kOne = 1;

// Control lists: no error or end branch, no format, sequential; only the unit differs.
// Standard output's is kept inside write_stdout().
inline cilist kToStderr{0, kUnitStderr, 0, nullptr, 0};
inline cilist kFromStdin{0, kUnitStdin, 0, nullptr, 0};
inline cilist kFromMesh{0, kUnitMesh, 0, nullptr, 0};

template <ftnlen N>
void put_text(const char (&text)[N]) {  // N - 1: the terminator is not text
    do_lio(&kTypeChar, &kOne, const_cast<char*>(text), N - 1);
}
inline void put_text(const char* text, ftnlen length) {
    do_lio(&kTypeChar, &kOne, const_cast<char*>(text), length);
}
inline void put_int(integer& value) {
    do_lio(&kTypeLong, &kOne, reinterpret_cast<char*>(&value), sizeof value);
}
template <ftnlen N>
void get_text(char (&text)[N]) {
    do_lio(&kTypeChar, &kOne, text, N);
}
inline void get_int(integer& value) {
    do_lio(&kTypeLong, &kOne, reinterpret_cast<char*>(&value), sizeof value);
}
inline void get_real(double& value) {
    do_lio(&kTypeDouble, &kOne, reinterpret_cast<char*>(&value), sizeof value);
}

// get_int, then an item the library stored from a number beyond the 32-bit range becomes the
// most negative integer, as x86 stores it, on every machine (runtime_guards.cpp).
void get_int_as_x86(integer& value);

// The end of the run that a signal asks for waits while standard output's stream is midway
// (runtime_guards.cpp). end_run_if_due() ends the wait: it ends the run now if a signal came
// meanwhile, or through the library's fatal I/O report if the stream has failed.
void defer_end_of_run();
void end_run_if_due();

// A WRITE to standard output; the only way to one, so that none misses the deferral:
//     write_stdout([&] { put_text("There is "); put_int(ndup); put_text(" sets of ..."); });
template <class Items>
void write_stdout(Items items) {
    static cilist to_stdout{0, kUnitStdout, 0, nullptr, 0};
    defer_end_of_run();
    s_wsle(&to_stdout);
    items();
    e_wsle();
    end_run_if_due();
}

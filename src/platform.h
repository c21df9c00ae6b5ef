// The seam: everything that differs between architectures or C libraries is declared here,
// and each side defines it in a .cpp of its own. No stage asks which system it runs on.
#pragma once

// ---- The C library's streams: platform_glibc.cpp ----

// A run of bytes, [from, to).
struct Bytes {
    const char* from;
    const char* to;
};

// The bytes that standard output's stream holds and has not yet handed to the system.
// Reads two of the stream's fields and calls nothing: a signal handler may use it, provided
// no stdio call on standard output is under way at that moment.
Bytes stdout_unwritten();

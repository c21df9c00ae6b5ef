// What is tied to the C library's stream internals (platform_glibc.cpp), behind one seam. The
// other difference between machines, the coincidence decision, is the engine's (decision.h).
#pragma once

// A run of bytes, [from, to).
struct Bytes {
    const char* from;
    const char* to;
};

// The bytes that standard output's stream holds and has not yet handed to the system.
// Reads two of the stream's fields and calls nothing: a signal handler may use it, provided
// no stdio call on standard output is under way at that moment.
Bytes stdout_unwritten();

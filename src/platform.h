// What differs between machines, behind one seam: no stage asks which machine it runs on.
//  - The coincidence decision. It is defined by x87 extended arithmetic: on x86 that is the
//    machine's own (platform_x87.cpp); elsewhere the same decision is computed exactly
//    (platform_portable.cpp). Configuring with MESHDUP_PORTABLE takes the portable side on x86
//    too, so that the two can be compared and timed on one machine.
//  - The floating-point unit's setting for the run.
//  - What is tied to the C library's stream internals (platform_glibc.cpp).
#pragma once

#include <cmath>
#include <limits>

#include "fixed.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(MESHDUP_PORTABLE)
#define MESHDUP_X87 1
#else
#define MESHDUP_X87 0
#endif

// Round to nearest with every exception masked; on x87 also a 64-bit significand, which the
// decision relies on.
void set_floating_point_unit();

// The decision for two points i and j: the distance |xi - xj| + |yi - yj| + |zi - zj|, summed
// from +0.0 in that order with every step rounded to a 64-bit significand (round to nearest,
// ties to even), is below kTolerance: strictly, and never when it is not a number. An infinite
// coordinate therefore coincides with nothing.

#if defined(__x86_64__) || defined(__i386__)
namespace x87 {
static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
inline bool below_tolerance(double xi, double xj, double yi, double yj, double zi, double zj) {
    long double d = 0.0L;
    d += std::fabs(static_cast<long double>(xi) - xj);
    d += std::fabs(static_cast<long double>(yi) - yj);
    d += std::fabs(static_cast<long double>(zi) - zj);
    return d < kTolerance;
}
}  // namespace x87
#endif

namespace portable {

// The same sum in double first. Each of its five steps is exact or off by a relative 2^-53 at
// most (a difference or sum that is subnormal is exact), and all terms are non-negative, so it
// is within a factor (1 +- 2^-53)^3 of the exact sum; the extended sum is within
// (1 +- 2^-64)^3 of it. Outside a band of +-2^-50 relative around the tolerance (about 7 units
// in the last place of a double) the two sums cannot fall on different sides of it. The bounds
// hold as well where double expressions are evaluated wider (an extra rounding adds 2^-64 a
// step). A difference that overflows double is far beyond the tolerance in extended too.
constexpr double kSurelyBelow = kTolerance * (1 - 0x1p-50);
constexpr double kSurelyAbove = kTolerance * (1 + 0x1p-50);
static_assert(kSurelyBelow < kTolerance && kTolerance < kSurelyAbove);

// The band: the three differences and two sums carried out with a 64-bit significand and an
// exponent range that holds every one of them, as x87 does for differences of doubles.
bool exact_below_tolerance(double xi, double xj, double yi, double yj, double zi, double zj);

inline bool below_tolerance(double xi, double xj, double yi, double yj, double zi, double zj) {
    const double d = std::fabs(xi - xj) + std::fabs(yi - yj) + std::fabs(zi - zj);
    if (d < kSurelyBelow) return true;
    if (!(d <= kSurelyAbove)) return false;  // beyond, infinite or not a number
    return exact_below_tolerance(xi, xj, yi, yj, zi, zj);
}

}  // namespace portable

#if MESHDUP_X87
namespace distance = x87;
#else
namespace distance = portable;
#endif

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

// The coincidence decision, and what differs between machines in making it: no caller asks
// which machine it runs on.
//
// Two points coincide when |xi - xj| + |yi - yj| + |zi - zj|, summed from +0.0 in that order
// with every step rounded to a 64-bit significand (round to nearest, ties to even), is below the
// tolerance: strictly, and never when it is not a number. An infinite coordinate therefore
// coincides with nothing. Where MESHDUP_X87 is 1 that is the machine's own x87 extended
// arithmetic (decision_x87.cpp); where it is 0 the same decision is computed exactly
// (decision_portable.cpp). The build alone chooses, and defines MESHDUP_X87 for the engine and
// everything that uses it: 1 on x86 unless configured with MESHDUP_PORTABLE, which takes the
// portable side there too, so that the two can be compared and timed on one machine.
#pragma once

#include <cfenv>
#include <cmath>
#include <limits>

#ifndef MESHDUP_X87
#error "MESHDUP_X87 is the build's choice of decision: build with the engine's CMake target"
#endif

namespace coincidence {

// Round to nearest with every exception masked (x87's and SSE's alike on x86) and the flags
// cleared; on x87 also a 64-bit significand, which the decision relies on.
void set_floating_point_unit();

// The setting above for the life of the scope, and the caller's own back after it, however the
// scope ends: a caller (a Python process, say) may have set another rounding or precision, or
// trapped overflow. The engine's threads hold one around each piece of work they take.
class FloatingPointScope {
public:
    FloatingPointScope() {
        std::fegetenv(&saved_);
        set_floating_point_unit();
    }
    ~FloatingPointScope() { std::fesetenv(&saved_); }
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;

private:
    std::fenv_t saved_;
};

#if MESHDUP_X87
namespace x87 {
static_assert(std::numeric_limits<long double>::digits == 64, "the build chose x87 for a compiler without it");
inline bool below_tolerance(double tolerance, double xi, double xj, double yi, double yj, double zi, double zj) {
    long double d = 0.0L;
    d += std::fabs(static_cast<long double>(xi) - xj);
    d += std::fabs(static_cast<long double>(yi) - yj);
    d += std::fabs(static_cast<long double>(zi) - zj);
    return d < tolerance;
}
}  // namespace x87
#endif

namespace portable {

// The same sum in double first. Each of its five steps is exact or off by a relative 2^-53 at
// most (a difference or sum that is subnormal is exact), and all terms are non-negative, so it
// is within a factor (1 +- 2^-53)^3 of the exact sum; the extended sum is within
// (1 +- 2^-64)^3 of it. Outside a band of +-2^-50 relative around the tolerance (about 7 units
// in the last place of a double) the two sums cannot fall on different sides of it; the band's
// own edges, rounded, lose at most 2^-53 of that. The bounds hold as well where double
// expressions are evaluated wider (an extra rounding adds 2^-64 a step). A difference that
// overflows double goes to the exact arithmetic, whose exponent range holds it.
struct Band {
    explicit Band(double tolerance)
        : surely_below(tolerance * (1 - 0x1p-50)), surely_above(tolerance * (1 + 0x1p-50)) {}
    double surely_below;
    double surely_above;  // infinite for a tolerance near the largest double: all goes exact
};

// The band: the three differences and two sums carried out with a 64-bit significand and an
// exponent range that holds every one of them, as x87 does for differences of doubles.
bool exact_below_tolerance(double tolerance, double xi, double xj, double yi, double yj, double zi, double zj);

inline bool below_tolerance(double tolerance, const Band& band, double xi, double xj, double yi, double yj,
                            double zi, double zj) {
    const double d = std::fabs(xi - xj) + std::fabs(yi - yj) + std::fabs(zi - zj);
    if (d < band.surely_below) return true;
    if (!(d <= band.surely_above)) return false;  // beyond, or not a number
    return exact_below_tolerance(tolerance, xi, xj, yi, yj, zi, zj);
}

}  // namespace portable

}  // namespace coincidence

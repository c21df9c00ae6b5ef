#include "tolerance.h"

#include <cmath>
#include <stdexcept>

namespace coincidence {

namespace {

double checked(double value) {
    if (!(value > 0) || std::isinf(value))
        throw std::invalid_argument("tolerance must be positive and finite");
    return value;
}

// The smallest e with 2^e >= value.
int ceiling_exponent(double value) {
    int e;
    const double m = std::frexp(value, &e);  // value = m * 2^e, m in [1/2, 1)
    return m == 0.5 ? e - 1 : e;
}

}  // namespace

Tolerance::Tolerance(double value)
    : value_(checked(value))
#if !MESHDUP_X87
      ,
      band_(value)
#endif
{
    const int e = ceiling_exponent(value);
    // Cells 2^(e+6) wide: wider cells put fewer points near an edge, where up to 8 cells must be
    // searched (at most 1 - (1 - 1/32)^3, 9 %, of points spread evenly), but more distinct points
    // in one cell when their spacing nears the width, 64 to 128 tolerances. The scale 2^-(e+6)
    // ranges over 2^-1030..2^1068; split it in two representable factors.
    const int shift = -(e + 6);
    const int first = shift < -1000 ? -1000 : shift > 1000 ? 1000 : shift;
    scale[0] = std::ldexp(1.0, first);
    scale[1] = std::ldexp(1.0, shift - first);
    const double exact_reach = value * scale[0] * scale[1];  // in (1/128, 1/64], exact
    inner = 0.5 - std::ceil(std::ldexp(exact_reach, 28)) * 0x1p-28;  // exact
    // Doubles from 2^(e+53) up are at least 2^(e+1) apart, and the largest below it is 2^e
    // short of it: both at least the tolerance. Scaled, |x| below it stays below 2^47.
    exact_only = std::ldexp(1.0, e + 53);
}

}  // namespace coincidence

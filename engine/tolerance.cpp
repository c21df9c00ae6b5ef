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

// The public constructor hands this one a scope that lasts until it returns, so that every
// member is worked out in the engine's setting: in a caller's rounding towards zero
// ldexp(1.0, 1077) is DBL_MAX, not infinity, and with the overflow trap it stops the process.
Tolerance::Tolerance(double value) : Tolerance(value, FloatingPointScope()) {}

Tolerance::Tolerance(double value, const FloatingPointScope&)
    // Doubles from 2^(e+53) up are at least 2^(e+1) apart, and the largest below it is 2^e
    // short of it: both at least the tolerance. Scaled, |x| below it stays below 2^52.
    : exact_only(std::ldexp(1.0, ceiling_exponent(checked(value)) + 53)),
      value_(value),
      exponent_(ceiling_exponent(value))
#if !MESHDUP_X87
      ,
      band_(value)
#endif
{
}

Cells::Cells(const Tolerance& tolerance, int cell_shift) : shift(cell_shift), exact_only(tolerance.exact_only) {
    if (shift < kNarrowestCells || shift > kWidestCells) throw std::invalid_argument("no such width of cells");
    const FloatingPointScope setting;
    // The scale 2^-(e+shift) ranges over 2^-1030..2^1073; split it in two representable factors.
    const int scale_exponent = -(tolerance.exponent() + shift);
    const int first = scale_exponent < -1000 ? -1000 : scale_exponent > 1000 ? 1000 : scale_exponent;
    scale[0] = std::ldexp(1.0, first);
    scale[1] = std::ldexp(1.0, scale_exponent - first);
    const double exact_reach = tolerance.value() * scale[0] * scale[1];  // in (2^-(shift+1), 2^-shift], exact
    inner = 0.5 - std::ceil(std::ldexp(exact_reach, 28)) * 0x1p-28;    // exact, at least 0
}

}  // namespace coincidence

// The x87 sum computed exactly with MPFR, whose numbers have a chosen significand and an
// exponent range far wider than any sum of doubles needs, so 64 bits with round to nearest
// rounds every step as x87 extended precision does. The portable side decides through it; on
// x87 it is built too, where the tests compare it with the machine's own arithmetic.
#include <mpfr.h>

#include "decision.h"

namespace coincidence::portable {

bool exact_below_tolerance(double tolerance, double xi, double xj, double yi, double yj, double zi, double zj) {
    constexpr mpfr_prec_t kExtended = 64;
    static_assert(std::numeric_limits<double>::digits <= kExtended, "doubles convert exactly");
    MPFR_DECL_INIT(sum, kExtended);  // on the stack: nothing is allocated
    MPFR_DECL_INIT(a, kExtended);
    MPFR_DECL_INIT(b, kExtended);
    mpfr_set_zero(sum, 1);
    const double axes[3][2] = {{xi, xj}, {yi, yj}, {zi, zj}};
    for (const auto& axis : axes) {  // x, then y, then z: rounding depends on the order
        mpfr_set_d(a, axis[0], MPFR_RNDN);
        mpfr_set_d(b, axis[1], MPFR_RNDN);
        mpfr_sub(a, a, b, MPFR_RNDN);
        mpfr_abs(a, a, MPFR_RNDN);
        mpfr_add(sum, sum, a, MPFR_RNDN);
    }
    return mpfr_cmp_d(sum, tolerance) < 0;
}

}  // namespace coincidence::portable

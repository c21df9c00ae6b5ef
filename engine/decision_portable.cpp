// The portable side of the decision: double arithmetic, with the band around the tolerance
// summed exactly (exact_sum.cpp).
#include "decision.h"

// Double arithmetic rounds to 53 bits by itself; only the mode and the traps are set.
void coincidence::set_floating_point_unit() {
    std::fenv_t before;
    std::feholdexcept(&before);
    std::fesetround(FE_TONEAREST);
}

// The x87 side of the decision: the machine's own extended arithmetic.
#include <fpu_control.h>

#include "decision.h"

// A 64-bit significand: the distance is summed in it. feholdexcept masks the SSE unit's
// exceptions too, and the SSE rounding is the one the cells' arithmetic uses.
void coincidence::set_floating_point_unit() {
    std::fenv_t before;
    std::feholdexcept(&before);
    fpu_control_t word = _FPU_EXTENDED | _FPU_RC_NEAREST | _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM |
                         _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
    _FPU_SETCW(word);
    std::fesetround(FE_TONEAREST);
}

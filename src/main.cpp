// MAIN__: the run-time library's start-up calls it once; it asks for the mesh file, loads it,
// reports the coincident pairs and stops.
#include <fpu_control.h>

#include "f2c_io.h"
#include "stages.h"

namespace {

// Round to nearest, every exception masked, 64-bit significand: the distance relies on it.
void set_extended_precision() {
    fpu_control_t word = _FPU_EXTENDED | _FPU_RC_NEAREST | _FPU_MASK_IM | _FPU_MASK_DM |
                         _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
    _FPU_SETCW(word);
}

char kPrompt[] = "Enter the name of the mesh file in quotes";
char kNoText[] = "";

}  // namespace

extern "C" int MAIN__() {
    static char meshname[kNameLength];  // 30 zero bytes until the answer is read

    set_extended_precision();
    install_signal_handlers();

    // " Enter the name of the mesh file in quotes"
    hold_signals();
    s_wsle(&kToStdout);
    put_text(kPrompt);
    e_wsle();
    release_signals();

    s_rsle(&kFromStdin);
    get_text(meshname);
    e_rsle();

    report_pairs(load_points(meshname));

    s_stop(kNoText, 0);
    return 0;
}

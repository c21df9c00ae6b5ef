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
    take_closed_standard_descriptors();
    install_signal_handlers();

    // " Enter the name of the mesh file in quotes"
    write_stdout([] { put_text(kPrompt); });
    hand_over_stdout();  // the prompt shows before the wait for the answer, on a pipe too

    s_rsle(&kFromStdin);
    get_text(meshname);
    e_rsle();

    report_pairs(load_points(meshname));
    hand_over_stdout();  // a report that did not reach its reader must not end with status 0

    s_stop(kNoText, 0);
    return 0;
}

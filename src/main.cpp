// MAIN__: the run-time library's start-up calls it once; it asks for the mesh file, loads it,
// reports the coincident pairs and stops.
#include "f2c_io.h"
#include "platform.h"
#include "stages.h"

namespace {

char kPrompt[] = "Enter the name of the mesh file in quotes";
char kNoText[] = "";

}  // namespace

extern "C" int MAIN__() {
    static char meshname[kNameLength];  // 30 zero bytes until the answer is read

    set_floating_point_unit();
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

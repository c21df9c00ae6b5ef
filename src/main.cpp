// MAIN__: the run-time library's start-up calls it once; it asks for the mesh file, loads it,
// reports the coincident pairs and stops.
#include "f2c_io.h"
#include "decision.h"
#include "stages.h"

namespace {

char kPrompt[] = "Enter the name of the mesh file in quotes";
char kNoText[] = "";

}  // namespace

extern "C" int MAIN__() {
    static char meshname[kNameLength];  // 30 zero bytes until the answer is read

    coincidence::set_floating_point_unit();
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

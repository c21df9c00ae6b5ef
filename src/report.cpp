// The report: one line per coincident pair as the search finds it, then the count.
#include "f2c_io.h"
#include "search.h"
#include "stages.h"

namespace {

integer ndup;

void write_pair(integer i, integer j) {
    ++ndup;
    // " Point # 7 and point # 12 are the same"
    write_stdout([&] {
        put_text("Point #");
        put_int(i);
        put_text(" and point #");
        put_int(j);
        put_text(" are the same");
    });
}

}  // namespace

void report_pairs(integer npoint) {
    ndup = 0;
    find_pairs(npoint, write_pair);

    // ""
    write_stdout([] {});

    // " There is  3 sets of duplicate points"
    write_stdout([] {
        put_text("There is ");
        put_int(ndup);
        put_text(" sets of duplicate points");
    });
}

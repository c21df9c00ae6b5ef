// meshdup-load-only: the whole program up to the loaded point table, and no search or report.
// The benchmark times it as the floor that reading the mesh file sets.
#include "stages.h"

void report_pairs(integer) {}

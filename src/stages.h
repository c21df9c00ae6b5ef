// The stages of one run, in the order MAIN__ calls them.
#pragma once

#include "f2c_io.h"

// Replaces the run-time library's signal handlers with ones that always end the run.
void install_signal_handlers();

// Opens the named mesh file on its unit and fills the point table; returns npoint.
integer load_points(char (&meshname)[kNameLength]);

// Writes a line for each coincident pair, the empty line and the summary line.
void report_pairs(integer npoint);

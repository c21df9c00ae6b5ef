// The stages of one run, in the order MAIN__ calls them.
#pragma once

#include "f2c_io.h"

// Gives each closed standard descriptor a stand-in that fails as the closed one did, so that
// the mesh file never takes its number.
void take_closed_standard_descriptors();

// Replaces the run-time library's signal handlers with ones that always end the run.
void install_signal_handlers();

// Hands standard output's buffered lines to the system now; a failure ends the run through the
// run-time library's fatal I/O report.
void hand_over_stdout();

// Opens the named mesh file on its unit and fills the point table; returns npoint.
integer load_points(char (&meshname)[kNameLength]);

// Writes a line for each coincident pair, the empty line and the summary line.
void report_pairs(integer npoint);

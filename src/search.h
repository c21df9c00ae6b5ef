// meshdup's coincidence test, and the search that applies it to every pair of the point table.
#pragma once

#include "f2c_io.h"
#include "pair_search.h"

inline const coincidence::Tolerance tolerance{kTolerance};

// The one exact test, shared by the fast search and the all-pairs loop.
inline bool coincide(integer i, integer j) {
    return tolerance.coincide(points[0][i - 1], points[0][j - 1], points[1][i - 1], points[1][j - 1],
                              points[2][i - 1], points[2][j - 1]);
}

using PairSink = void (*)(integer i, integer j);

// Calls found(i, j) for every coincident pair i < j of rows 1 to npoint, in ascending order of
// i and then j, as it finds them.
void find_pairs(integer npoint, PairSink found);

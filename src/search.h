// The coincidence test, and the search that applies it to every pair of the point table.
#pragma once

#include <cmath>

#include "f2c_io.h"

// The one exact test, shared by the fast search and the all-pairs loop: the L1 distance,
// summed from +0.0 as x, then y, then z in extended precision (rounding depends on the order).
inline bool coincide(integer i, integer j) {
    long double d = 0.0L;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        d += std::fabs(static_cast<long double>(points[c][i - 1]) - points[c][j - 1]);
    return d < kTolerance;  // strict, and false for a NaN distance
}

using PairSink = void (*)(integer i, integer j);

// Calls found(i, j) for every coincident pair i < j of rows 1 to npoint, in ascending order of
// i and then j, as it finds them.
void find_pairs(integer npoint, PairSink found);

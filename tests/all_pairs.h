// The plain all-pairs loop: the reference that the fast search must match pair for pair.
#pragma once

#include <vector>

#include "point_sets.h"
#include "search.h"

inline void find_pairs_all(integer npoint, PairSink found) {
    for (integer i = 1; i <= npoint; ++i)
        for (integer j = i; j <= npoint; ++j)
            if (coincide(i, j) && i != j) found(i, j);  // the tolerance first, then i != j
}

// Puts the set into the point table, as the reader would; returns npoint.
inline integer load_table(const std::vector<Point>& set) {
    for (std::size_t r = 0; r < set.size(); ++r)
        for (int c = 0; c < 3; ++c) points[c][r] = set[r][static_cast<std::size_t>(c)];
    return static_cast<integer>(set.size());
}

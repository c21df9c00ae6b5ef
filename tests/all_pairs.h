// The plain all-pairs loop: the reference that the fast search must match pair for pair.
#pragma once

#include "search.h"

inline void find_pairs_all(integer npoint, PairSink found) {
    for (integer i = 1; i <= npoint; ++i)
        for (integer j = i; j <= npoint; ++j)
            if (coincide(i, j) && i != j) found(i, j);  // the tolerance first, then i != j
}

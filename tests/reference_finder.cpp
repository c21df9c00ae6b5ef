// meshdup-reference: the whole program with the all-pairs loop in place of the fast search.
#include "all_pairs.h"

void find_pairs(integer npoint, PairSink found) { find_pairs_all(npoint, found); }

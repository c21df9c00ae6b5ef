// The fast search against the plain all-pairs loop, called in-process on the point table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "all_pairs.h"
#include "cell_edges.h"
#include "point_sets.h"
#include "run_program.h"
#include "search.h"

namespace {

using Pairs = std::vector<std::pair<integer, integer>>;

Pairs collected;
void collect(integer i, integer j) { collected.emplace_back(i, j); }

Pairs pairs_of(void (*finder)(integer, PairSink), integer npoint) {
    collected.clear();
    finder(npoint, collect);
    return collected;
}

struct Case {
    const char* name;
    std::vector<Point> set;
    Pairs expected;
};

const double kTol = kTolerance;
const double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    {"identical points coincide", {{0, 0, 0}, {0, 0, 0}}, {{1, 2}}},
    {"a gap of exactly the tolerance", {{0, 0, 0}, {kTol, 0, 0}}, {}},
    {"the double nearest 1e-10 is inside", {{0, 0, 0}, {1e-10, 0, 0}}, {{1, 2}}},
    {"the sum counts, not each axis", {{0, 0, 0}, {4e-11, 4e-11, 4e-11}}, {}},
    {"-0.0 and 0.0 coincide", {{-0.0, 0, 0}, {0.0, 0, 0}}, {{1, 2}}},
    {"equal infinities do not coincide", {{kInf, 0, 0}, {kInf, 0, 0}, {0, -kInf, 0}}, {}},
    {"extended precision keeps the sum below",
     {{0, 0, 0}, {std::nextafter(kTol, 0.0), std::ldexp(3.0, -88), 0}}, {{1, 2}}},
    {"huge coordinates: equal only", {{1e300, 5, 5}, {1e300, 5, 5}, {std::nextafter(1e300, 0.0), 5, 5}},
     {{1, 2}}},
    // Cells are 2^-27 wide and centred on multiples of 2^-27: edges at odd multiples of 2^-28.
    {"either side of a cell edge", {{0x1p-28 - 1e-11, 0, 0}, {0x1p-28 + 1e-11, 0, 0}}, {{1, 2}}},
    {"either side of a negative cell edge", {{0, -0x1p-28 - 1e-11, 0}, {0, -0x1p-28 + 1e-11, 0}}, {{1, 2}}},
    {"on an edge, partners on both sides",
     {{0, 0, 0x1p-28}, {0, 0, 0x1p-28 + 9e-11}, {0, 0, 0x1p-28 - 9e-11}, {0, 0, -0x3p-28}, {0, 0, -0x3p-28 + 9e-11},
      {0, 0, -0x3p-28 - 9e-11}},
     {{1, 2}, {1, 3}, {4, 5}, {4, 6}}},
    {"across the edge of exact-only values", {{0x1p20, 0, 0}, {std::nextafter(0x1p20, 0.0), 0, 0}}, {}},
    {"three in a row give two pairs", {{0, 0, 0}, {9e-11, 0, 0}, {1.8e-10, 0, 0}}, {{1, 2}, {2, 3}}},
    {"a group of three among others",
     {{1, 0, 0}, {7, 7, 7}, {2, 0, 0}, {7, 7, 7}, {3, 0, 0}, {7, 7, 7}}, {{2, 4}, {2, 6}, {4, 6}}},
    {"partners from several cells come out in order",
     {{0x1p-28, 0x1p-28, 0}, {0x1p-28 + 1e-11, 0x1p-28, 0}, {0x1p-28 - 1e-11, 0x1p-28, 0},
      {0x1p-28, 0x1p-28 - 1e-11, 0}, {0x1p-28 - 1e-11, 0x1p-28 - 1e-11, 0}},
     {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}},
};

TEST(Search, EdgeCases) {
    for (const Case& c : kCases) {
        const integer n = load_table(c.set);
        EXPECT_EQ(pairs_of(find_pairs_all, n), c.expected) << "reference: " << c.name;
        EXPECT_EQ(pairs_of(find_pairs, n), c.expected) << c.name;
    }
}

TEST(Search, NoPointsOrOne) {
    load_table({{0, 0, 0}});
    EXPECT_TRUE(pairs_of(find_pairs, 0).empty());
    EXPECT_TRUE(pairs_of(find_pairs, 1).empty());
    EXPECT_TRUE(pairs_of(find_pairs, -7).empty());
}

// The sanitizer build is the one that runs the asserts: there an overrun of the table stops at
// the first. The other builds leave them out.
#ifdef __SANITIZE_ADDRESS__
TEST(Search, TheSanitizerBuildRunsTheAsserts) {
    EXPECT_DEATH(find_pairs(kCapacity + 1, [](integer, integer) {}), "npoint <= kCapacity");
}
#endif

// A pair stream too long to keep (a full table of coincident points gives 1.25e9 pairs): its
// length, an order-sensitive digest, and its first pairs to show when two streams differ.
struct Stream {
    long long count = 0;
    std::uint64_t digest = 0;
    Pairs first;
    bool operator==(const Stream& o) const { return count == o.count && digest == o.digest; }
};
void PrintTo(const Stream& s, std::ostream* out) {
    *out << s.count << " pairs, digest " << s.digest << ", first " << testing::PrintToString(s.first);
}

Stream streamed;
void add_to_stream(integer i, integer j) {
    if (streamed.first.size() < 20) streamed.first.emplace_back(i, j);
    ++streamed.count;
    streamed.digest = (streamed.digest ^ (static_cast<std::uint64_t>(i) << 32 | static_cast<std::uint32_t>(j))) *
                      0x100000001B3ULL;
}

Stream stream_of(void (*finder)(integer, PairSink), integer npoint) {
    streamed = {};
    finder(npoint, add_to_stream);
    return streamed;
}

// Points at the edges of meshdup's own cells, and either side of them: the edges are found
// from the tolerance's grid, as the engine lays it.
TEST(Search, MatchesAllPairsAtCellEdges) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        const integer npoint = load_table(palette_points(40 + static_cast<int>(seed), kTolerance, seed));
        ASSERT_EQ(pairs_of(find_pairs, npoint), pairs_of(find_pairs_all, npoint)) << "seed " << seed;
    }
}

// Every kind at a few sizes; MESHDUP_LONG adds the full table.
TEST(Search, MatchesAllPairsOnEveryKind) {
    std::vector<int> sizes = {2, 17, 300, 3000};
    if (long_sweep()) sizes.insert(sizes.end(), {20000, kCapacity});
    for (const auto& [kind, name] : kKinds)
        for (int n : sizes)
            for (std::uint32_t seed : {1u, 2u}) {
                const integer npoint = load_table(make_points(kind, n, seed));
                const Stream expected = stream_of(find_pairs_all, npoint);
                const Stream got = stream_of(find_pairs, npoint);
                ASSERT_EQ(got, expected) << name << " n=" << n << " seed=" << seed;
            }
}

}  // namespace

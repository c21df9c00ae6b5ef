// The portable decision against the machine's own x87 arithmetic, pair by pair, on pairs built
// to sit where the two could part: distances within a few extended steps of the tolerance, split
// over the axes every way; differences that round one way to 53 bits and the other to 64;
// subnormals, mixed and huge magnitudes, both zeros, infinities and NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "decision.h"
#include "fixed.h"
#include "run_program.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Pair {
    double i[3], j[3];
};

using namespace coincidence;

bool x87_says(const Pair& p, double tol) {
    return x87::below_tolerance(tol, p.i[0], p.j[0], p.i[1], p.j[1], p.i[2], p.j[2]);
}
bool portable_says(const Pair& p, double tol) {
    return portable::below_tolerance(tol, portable::Band(tol), p.i[0], p.j[0], p.i[1], p.j[1], p.i[2], p.j[2]);
}

// meshdup's tolerance, and others from far below it to far above, not only powers of ten.
const double kTolerances[] = {kTolerance, 1e-12, 3.7e-12, 1e-10, 2.5e-9, 0x1p-20, 7.3e-6, 0.0123, 1.0, 17.5, 1e3};
// The same sum in double. Where double expressions are evaluated in x87 registers (i386) it
// would be the extended sum itself: each step is stored to memory, which rounds it to double.
double double_sum(const Pair& p) {
    volatile double d[3], sum;
    for (int c = 0; c < 3; ++c) d[c] = std::fabs(p.i[c] - p.j[c]);
    sum = d[0] + d[1];
    sum = sum + d[2];
    return sum;
}

// Where a pair's coordinates may sit: the values meshes have, cell edges of the search, the
// extremes of double, and the places where a difference has more bits than 53.
const double kBases[] = {0.0,
                         -0.0,
                         DBL_TRUE_MIN,
                         -3 * DBL_TRUE_MIN,
                         DBL_MIN,
                         1e-300,
                         -1e-300,
                         1e-11,
                         -3.5e-11,
                         0x1p-31,
                         -0x1p-31,
                         1e-6,
                         0.1,
                         -0.7,
                         1.0,
                         3.25,
                         -12.5,
                         1234.5678,
                         0x1p20,
                         -0x1p20,
                         1e12,
                         1e300,
                         -DBL_MAX,
                         DBL_MAX};

class PairMaker {
public:
    PairMaker(std::uint64_t seed, double tolerance) : rng_(seed), tolerance_(tolerance) {}

    // A pair whose exact distance lies within a few extended steps of the tolerance. Two axes
    // take shares of it from random bases; the last ("fine") axis, from a small base, makes up
    // what is left, which is often a tiny part, so that its bits reach below the extended
    // sum's last place and the order and the width of each rounding decide. Then it moves a
    // few doubles either way.
    Pair near_tolerance() {
        Pair p{};
        const int fine = pick(3);
        const long double target = tolerance_ * (1.0L + static_cast<long double>(pick(17) - 8) * 0x1p-63L);
        const long double leave = std::ldexp(1.0L, -pick(60));  // the fine axis's part, roughly
        long double covered = 0.0L;
        for (int c = 0; c < 3; ++c) {
            if (c == fine) continue;
            p.i[c] = any_base();
            const long double left = target - covered;
            const long double share = pick(4) == 0 ? 0.0L : covered == 0 ? left * unit() : left * (1 - leave);
            p.j[c] = static_cast<double>(p.i[c] + (pick(2) ? share : -share));
            covered += std::fabs(static_cast<long double>(p.i[c]) - p.j[c]);
        }
        p.i[fine] = small_base();
        const long double rest = target - covered;
        double partner = static_cast<double>(p.i[fine] + (pick(2) ? rest : -rest));
        for (int steps = pick(7) - 3; steps != 0; steps -= steps > 0 ? 1 : -1)
            partner = std::nextafter(partner, steps > 0 ? kInf : -kInf);
        p.j[fine] = partner;
        return p;
    }

    // Coordinates of any size, or special: what the decision must get right apart from rounding.
    Pair anything() {
        Pair p{};
        for (int c = 0; c < 3; ++c) {
            p.i[c] = any_value();
            p.j[c] = pick(4) == 0 ? p.i[c] : pick(2) ? any_value() : std::nextafter(p.i[c], any_value());
        }
        return p;
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    long double unit() { return std::uniform_real_distribution<long double>(0.0L, 1.0L)(rng_); }
    double scaled(double base) { return base * (1 + static_cast<double>(pick(1 << 20)) * 0x1p-20); }
    double any_base() {
        const double base = kBases[pick(std::size(kBases))];
        return pick(2) ? base : scaled(base);  // the palette, and values of many more bits near it
    }
    double small_base() {
        const double kSmall[] = {0.0, -0.0, DBL_TRUE_MIN, 1e-300, -1e-300, 1e-20, 1e-11, -1e-11, 3e-12};
        return kSmall[pick(std::size(kSmall))];
    }
    double any_value() {
        switch (pick(8)) {
            case 0: return pick(2) ? kInf : -kInf;
            case 1: return kNaN;
            default: return any_base();
        }
    }

    std::mt19937_64 rng_;
    double tolerance_;
};

struct Tally {
    long pairs = 0, in_band = 0, double_differs = 0, coincide = 0;
};

// Checks count pairs from make(); stops at the first disagreement.
template <class Make>
Tally compare(long count, double tol, Make make) {
    const portable::Band band(tol);
    Tally tally;
    for (; tally.pairs < count; ++tally.pairs) {
        const Pair p = make();
        const bool expected = x87_says(p, tol);
        const double sum = double_sum(p);
        tally.in_band += sum >= band.surely_below && sum <= band.surely_above;
        tally.double_differs += (sum < tol) != expected;
        tally.coincide += expected;
        if (portable_says(p, tol) != expected) {
            ADD_FAILURE() << std::hexfloat << "tolerance " << tol << ": x87 says " << expected << " for (" << p.i[0] << ", " << p.i[1]
                          << ", " << p.i[2] << ") and (" << p.j[0] << ", " << p.j[1] << ", " << p.j[2] << ")";
            break;
        }
    }
    return tally;
}

long scaled_count(long short_run) { return long_sweep() ? short_run * 100 : short_run; }

// 800000 pairs in all, shared by the tolerances; the same again for each under MESHDUP_LONG.
TEST(Distance, PortableEqualsX87NearTheTolerance) {
    const long each = scaled_count(800000) / static_cast<long>(std::size(kTolerances));
    for (double tol : kTolerances) {
        PairMaker maker(20261214, tol);
        const Tally t = compare(each, tol, [&] { return maker.near_tolerance(); });
        // The pairs must really be adversarial: many reach the exact arithmetic, and for many the
        // plain double sum decides otherwise than x87.
        EXPECT_GT(t.in_band, t.pairs / 4) << tol;
        EXPECT_GT(t.double_differs, t.pairs / 100) << tol;
        EXPECT_GT(t.coincide, t.pairs / 5) << tol;
        EXPECT_LT(t.coincide, t.pairs * 4 / 5) << tol;
    }
}

TEST(Distance, PortableEqualsX87OnAnyValues) {
    const long each = scaled_count(200000) / static_cast<long>(std::size(kTolerances));
    for (double tol : kTolerances) {
        PairMaker maker(7, tol);
        const Tally t = compare(each, tol, [&] { return maker.anything(); });
        EXPECT_GT(t.coincide, 0) << tol;
    }
}

const Pair kFixedPairs[] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 5, 5}, {kTolerance, 5, 5}},                                // exactly the tolerance
    {{0, 0, 0}, {1e-10, 0, 0}},                                     // the double nearest 1e-10
    {{-0.0, 0.0, -0.0}, {0.0, -0.0, 0.0}},                          // both zeros
    {{kInf, 0, 0}, {kInf, 0, 0}},                                   // equal infinities: NaN
    {{0, -kInf, 0}, {0, 1, 0}},                                     // infinite difference
    {{kNaN, 0, 0}, {kNaN, 0, 0}},
    {{DBL_MAX, 0, 0}, {-DBL_MAX, 0, 0}},                            // beyond double, not extended
    {{DBL_TRUE_MIN, 0, 0}, {-DBL_TRUE_MIN, 0, 0}},                  // subnormal difference
    {{0, 0, 0}, {std::nextafter(kTolerance, 0.0), 0x3p-88, 0}},     // double rounds up, x87 not
    {{1e-300, 0, 0}, {1e-11, 6e-11, std::nextafter(2.9e-11, 0.0)}}, // mixed magnitudes
};

// Each fixed pair at every tolerance, and at the extremes of the range: where the band's edges
// underflow to the tolerance itself, or overflow to infinity.
TEST(Distance, FixedCases) {
    std::vector<double> tolerances(std::begin(kTolerances), std::end(kTolerances));
    tolerances.insert(tolerances.end(), {DBL_TRUE_MIN, 5 * DBL_TRUE_MIN, DBL_MIN, 1e300, DBL_MAX});
    for (double tol : tolerances)
        for (const Pair& p : kFixedPairs)
            EXPECT_EQ(portable_says(p, tol), x87_says(p, tol))
                << std::hexfloat << tol << ": " << p.j[0] << " " << p.j[1] << " " << p.j[2];
}

}  // namespace

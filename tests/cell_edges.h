// Point sets around the places where the engine's grid for a tolerance treats coordinates
// specially, derived from that tolerance's own grid at a given width of cells (tolerance.h),
// so that they follow the cells the engine uses whatever width it picks.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "point_sets.h"
#include "tolerance.h"

// A cell's width; its edges lie half a cell from each multiple of the width.
inline double cell_width(const coincidence::Cells& cells) { return 1 / (cells.scale[0] * cells.scale[1]); }

// Coordinates from a small palette: edges and centres of the cells cell_shift wide, either
// sign, steps of about the tolerance, the start of the exact-only range, huge, subnormal and
// infinite values.
inline std::vector<Point> palette_points(int n, double tol, std::uint32_t seed,
                                         int cell_shift = coincidence::kWidestCells) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::mt19937_64 rng(seed);
    auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
    const coincidence::Tolerance t(tol);
    const double w = cell_width(coincidence::Cells(t, cell_shift));
    const double bases[] = {0.0, w / 2, 3 * w / 2, w, 1024 * w + w / 2, t.exact_only / 4,
                            std::isinf(t.exact_only) ? DBL_MAX : t.exact_only,
                            std::isinf(t.exact_only) ? DBL_MAX : std::nextafter(t.exact_only, 0.0),
                            1e300, 0x1p-1060, kInf};
    // Pairs of steps that add up to just under the tolerance put one point of a pair barely
    // inside reach of an edge and its partner just across it.
    const double steps[] = {0.0, tol / 2, std::nextafter(tol, 0.0), tol, std::nextafter(tol, kInf), 0.6 * tol,
                            0.1 * tol, tol * 0x1p-30, 0.9995 * tol, 0.0004 * tol, 0.95 * tol, 0.04 * tol};
    auto coordinate = [&](double base) {
        const double step = steps[pick(std::size(steps))] * (pick(2) ? 1 : -1);
        return base + step;
    };
    // Half the points copy an earlier one and move one coordinate by another step from the same
    // base: partners on the same or either side of an edge.
    std::vector<Point> set;
    std::vector<std::array<double, 3>> base_of;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && pick(2) == 0) {
            const std::size_t from = pick(set.size());
            Point p = set[from];
            const std::size_t axis = pick(3);
            p[axis] = coordinate(base_of[from][axis]);
            set.push_back(p);
            base_of.push_back(base_of[from]);
            continue;
        }
        std::array<double, 3> base;
        Point p;
        for (std::size_t c = 0; c < 3; ++c) {
            base[c] = (pick(2) ? -1 : 1) * bases[pick(std::size(bases))];
            p[c] = coordinate(base[c]);
        }
        set.push_back(p);
        base_of.push_back(base);
    }
    return set;
}

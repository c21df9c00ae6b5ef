// Fixed-seed point sets of the kinds real meshes have, plus sets built to sit on the edge of
// the tolerance. Each returns x, y, z per point.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tolerance.h"

using Point = std::array<double, 3>;

enum class Kind { Random, Lattice, PlaneZ, PlaneX, Lines, Clusters, Large, Infinite, Zeros, Boundary, Coincident };
// One word each: the benchmark's results file and its plot split lines at blanks.
inline const std::vector<std::pair<Kind, const char*>> kKinds = {
    {Kind::Random, "random"},     {Kind::Lattice, "lattice"},   {Kind::PlaneZ, "plane-z=0"},
    {Kind::PlaneX, "plane-x=0"},  {Kind::Lines, "lines"},       {Kind::Clusters, "clusters"},
    {Kind::Large, "large"},       {Kind::Infinite, "infinite"}, {Kind::Zeros, "zeros"},
    {Kind::Boundary, "boundary"}, {Kind::Coincident, "coincident"},
};

// A coordinate as a mesh file writes it, read back exactly; too large a value stands for infinity.
inline std::string exact_text(double v) {
    if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// n points of a kind; clusters and near misses are placed around the given tolerance.
inline std::vector<Point> make_points(Kind kind, int n, std::uint32_t seed,
                                      double tol = coincidence::kMeshdupTolerance) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
    std::vector<Point> p;
    p.reserve(static_cast<std::size_t>(n));
    const int side = std::max(2, static_cast<int>(std::cbrt(n)) + 1);
    // Past 50000 points, places that many points share (a plane's grid positions, the origin)
    // grow with the set, so that the pairs stay about as many per point as at 50000, not as
    // many as the square of the points.
    const int plane_side = std::max(300, static_cast<int>(std::sqrt(1.8 * n)));
    const int rare = std::max(500, n / 100);
    while (static_cast<int>(p.size()) < n) {
        const int k = static_cast<int>(p.size());
        switch (kind) {
            case Kind::Random:
                p.push_back({unit(rng), unit(rng), unit(rng)});
                if (pick(20) == 0 && k > 0) p.push_back(p[static_cast<std::size_t>(pick(k))]);
                break;
            case Kind::Lattice:  // shared coordinate values, and some nodes written twice
                p.push_back({0.1 * (k % side), 0.1 * (k / side % side), 0.1 * (k / side / side)});
                if (pick(10) == 0) p.push_back(p.back());
                break;
            case Kind::PlaneZ:
                p.push_back({0.01 * pick(plane_side), 0.01 * pick(plane_side), 0.0});
                break;
            case Kind::PlaneX:
                p.push_back({0.0, 0.01 * pick(plane_side), 0.01 * pick(plane_side)});
                break;
            case Kind::Lines:  // a few lines parallel to the y axis
                p.push_back({static_cast<double>(pick(4)), 1e-3 * pick(n), -1.0});
                break;
            case Kind::Clusters: {  // 2 to 6 points jittered within a fraction of the tolerance
                const Point c{unit(rng) * 10, unit(rng) * 10, unit(rng) * 10};
                const int size = 2 + pick(5);
                for (int m = 0; m < size; ++m)
                    p.push_back({c[0] + (unit(rng) - 0.5) * 0.6 * tol, c[1] + (unit(rng) - 0.5) * 0.6 * tol,
                                 c[2] + (unit(rng) - 0.5) * 0.6 * tol});
                break;
            }
            case Kind::Large: {  // only equal values can coincide; one ulp apart must not
                const double x = std::ldexp(1.0 + unit(rng), 20 + pick(20));
                p.push_back({x, -x, 1e6});
                if (pick(3) == 0) p.push_back({x, -x, 1e6});
                if (pick(3) == 0) p.push_back({std::nextafter(x, INFINITY), -x, 1e6});
                break;
            }
            case Kind::Infinite: {  // infinite coordinates, repeated: they coincide with nothing
                const double inf = std::numeric_limits<double>::infinity();
                Point q{unit(rng), unit(rng), unit(rng)};
                if (pick(4) == 0) q[static_cast<std::size_t>(pick(3))] = pick(2) ? inf : -inf;
                p.push_back(q);
                if (pick(10) == 0) p.push_back(q);
                break;
            }
            case Kind::Zeros: {  // rows left at 0.0 (some written -0.0), and coordinates left there
                Point q{unit(rng), unit(rng), unit(rng)};
                const int kept = pick(rare) == 0 ? 0 : 1 + pick(3);  // coordinates not left at zero
                const int first_kept = pick(3);
                for (int c = 0; c < 3; ++c)
                    if ((c - first_kept + 3) % 3 >= kept) q[static_cast<std::size_t>(c)] = pick(2) ? -0.0 : 0.0;
                p.push_back(q);
                break;
            }
            case Kind::Boundary: {  // differences at, just below and just above the tolerance
                const double base = pick(rare) == 0 ? 0.0 : std::ldexp(unit(rng), pick(40) - 20);
                const double gaps[] = {tol, std::nextafter(tol, 0.0), std::nextafter(tol, 1.0), 1e-10,
                                       tol / 2, 0.4 * tol, std::nextafter(tol, 0.0) - std::ldexp(tol, -60)};
                const double g = gaps[pick(7)];
                const int axis = pick(3);
                Point a{base, base, base}, b = a;
                b[static_cast<std::size_t>(axis)] += pick(2) ? g : -g;
                if (pick(3) == 0) b[static_cast<std::size_t>((axis + 1) % 3)] += std::ldexp(tol, -56 + pick(6));
                if (pick(4) == 0) a[0] = -0.0 * a[0];
                p.push_back(a);
                p.push_back(b);
                if (pick(5) == 0) p.push_back({1e300, base, base});
                break;
            }
            case Kind::Coincident:  // every point at one place: the report itself is quadratic
                p.push_back({0.25, -0.5, 8.0});
                break;
        }
    }
    p.resize(static_cast<std::size_t>(n));
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

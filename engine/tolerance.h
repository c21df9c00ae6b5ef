// A tolerance, and what follows from it: the decision, and the grids of cells that narrow the
// candidates of each point.
#pragma once

#include <cstdint>

#include "decision.h"

namespace coincidence {

// float(1e-10) widened, not double(1e-10): bit pattern 0x3DDB7CDFE0000000. meshdup's own.
constexpr double kMeshdupTolerance = 0x1.b7cdfep-34;
static_assert(kMeshdupTolerance == static_cast<double>(1.0e-10f));

// Everything a Tolerance and a Cells hold is worked out under the engine's own floating-point
// setting (FloatingPointScope), whatever rounding or traps the caller has set.
class Tolerance {
public:
    // Any positive finite value; otherwise std::invalid_argument, never a silent clamp.
    explicit Tolerance(double value);

    double value() const { return value_; }

    bool coincide(double xi, double xj, double yi, double yj, double zi, double zj) const {
#if MESHDUP_X87
        return x87::below_tolerance(value_, xi, xj, yi, yj, zi, zj);
#else
        return portable::below_tolerance(value_, band_, xi, xj, yi, yj, zi, zj);
#endif
    }

    // The smallest e with 2^e at or above the tolerance.
    int exponent() const { return exponent_; }

    // From this magnitude up neighbouring doubles are at least the tolerance apart: only an
    // equal value can coincide, and such a value is keyed by its own bits. Infinite when no
    // double is that large.
    double exact_only;

private:
    Tolerance(double value, const FloatingPointScope& setting);

    double value_;
    int exponent_;
#if !MESHDUP_X87
    portable::Band band_;
#endif
};

// The widths a grid's cells may have: 2^shift times 2^exponent(), shift from kNarrowestCells
// to kWidestCells. Wide cells put few points near an edge, where up to 8 cells must be
// searched (at the widest, at most 1 - (1 - 1/32)^3, 9 %, of points spread evenly), but many
// distinct points in one cell where points lie densely; narrow ones the other way round. At
// the narrowest the tolerance still reaches across no more than one edge on each axis.
constexpr int kNarrowestCells = 1;
constexpr int kWidestCells = 6;

// A grid for a tolerance: cells 2^(exponent() + shift) wide, the tolerance in
// (2^-(shift+1), 2^-shift] of a cell, centred on the multiples of the width so that the round
// values meshes are full of lie mid-cell.
struct Cells {
    Cells(const Tolerance& tolerance, int shift);

    int shift;
    // A coordinate x is scaled into cell units as x * scale[0] * scale[1]: two powers of two,
    // each representable, so the product is exact wherever it matters (below exact_only, away
    // from zero).
    double scale[2];
    // A coordinate whose offset from its cell's centre is within +-inner has every partner in
    // the same cell: inner is 1/2 less the tolerance in cell widths, rounded down to a multiple
    // of 2^-28, so that nothing near an edge is ever taken for inside.
    double inner;
    double exact_only;  // the tolerance's
};

}  // namespace coincidence

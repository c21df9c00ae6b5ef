// A tolerance, and what follows from it: the decision, and the grid of cells that narrows the
// candidates of each point.
#pragma once

#include <cstdint>

#include "decision.h"

namespace coincidence {

// float(1e-10) widened, not double(1e-10): bit pattern 0x3DDB7CDFE0000000. meshdup's own.
constexpr double kMeshdupTolerance = 0x1.b7cdfep-34;
static_assert(kMeshdupTolerance == static_cast<double>(1.0e-10f));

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

    // Cells are 2^k wide with the tolerance in (1/128, 1/64] of a cell, centred on the multiples
    // of 2^k so that the round values meshes are full of lie mid-cell. A coordinate x is scaled
    // into cell units as x * scale[0] * scale[1]: two powers of two, each representable, so the
    // product is exact wherever it matters (below, away from zero).
    double scale[2];
    // A coordinate whose offset from its cell's centre is within +-inner has every partner in
    // the same cell: inner is 1/2 less the tolerance in cell widths, rounded down to a multiple
    // of 2^-28, so that nothing near an edge is ever taken for inside.
    double inner;
    // From this magnitude up neighbouring doubles are at least the tolerance apart: only an
    // equal value can coincide, and such a value is keyed by its own bits. Infinite when no
    // double is that large.
    double exact_only;

private:
    double value_;
#if !MESHDUP_X87
    portable::Band band_;
#endif
};

}  // namespace coincidence

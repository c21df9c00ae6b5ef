"""The tolerance of a run: meshdup's, an absolute one, or one relative to the points' box."""
import dataclasses
import math

import meshdup
import numpy as np

from .meshes import ScanError


@dataclasses.dataclass(frozen=True)
class Box:
    low: tuple         # (x, y, z) of the lowest corner
    high: tuple
    diagonal: float
    points: int        # the points it bounds: those with finite coordinates
    left_out: int      # those with an infinite or NaN coordinate


@dataclasses.dataclass(frozen=True)
class Tolerance:
    value: float
    given: str              # "meshdup's", "--tolerance", "--relative"
    factor: float = None    # R of --relative
    box: Box = None         # the box R scales, for --relative


def absolute(value=None):
    if value is None:
        return Tolerance(meshdup.TOLERANCE, "meshdup's")
    return Tolerance(value, "--tolerance")


def relative(factor, points):
    """factor times the diagonal of the box of the points, as gmsh and VTK scale theirs.

    A point with an infinite or NaN coordinate coincides with nothing, so it is left out of the
    box rather than making it infinite or NaN."""
    finite = np.isfinite(points).all(axis=1)
    kept = points[finite]
    if len(kept) == 0:
        raise ScanError("--relative: no point has finite coordinates, so there is no box to scale")
    low, high = kept.min(axis=0).tolist(), kept.max(axis=0).tolist()
    diagonal = math.hypot(*(h - l for h, l in zip(high, low)))
    box = Box(tuple(low), tuple(high), diagonal, len(kept), len(points) - len(kept))
    value = factor * diagonal
    if not 0.0 < value < math.inf:
        raise ScanError(f"--relative {factor!r} times the box diagonal {diagonal!r} is {value!r}, "
                        "not a positive finite tolerance: give --tolerance")
    return Tolerance(value, "--relative", factor, box)

"""The tolerance of a run: meshdup's, an absolute one, or one relative to the points' box."""
import dataclasses

import meshdup

from .meshes import ScanError


@dataclasses.dataclass(frozen=True)
class Tolerance:
    value: float
    given: str              # "meshdup's", "--tolerance", "--relative"
    factor: float = None    # R of --relative
    box: meshdup.Box = None  # the box R scales, for --relative


def absolute(value=None):
    if value is None:
        return Tolerance(meshdup.TOLERANCE, "meshdup's")
    return Tolerance(value, "--tolerance")


def relative(factor, points):
    """factor times the diagonal of the box of the points, as the module's relative= is."""
    try:
        value, box = meshdup.relative_tolerance(points, factor)
    except ValueError as e:  # "relative ...": the option's name, as the module names it
        raise ScanError(f"--{e}") from None
    return Tolerance(value, "--relative", factor, box)

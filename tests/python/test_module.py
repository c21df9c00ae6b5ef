"""The Python module meshdup: its results against the all-pairs loop, every form of points it
takes, its errors, the float64 arrays it searches without a copy, the arrays it returns, the
GIL it lets go of and the Ctrl-C it answers."""
import datetime
import doctest
import os
import pickle
import select
import signal
import subprocess
import sys
import threading
import time
import tracemalloc
from fractions import Fraction

import numpy as np
import pytest

import meshdup
from meshdup import _engine

TOL = meshdup.TOLERANCE
nan, inf = float("nan"), float("inf")

# numpy's long double is the x87's extended format on x86, where the loop below makes the
# decision itself; elsewhere its precision differs, and so would pairs near the tolerance.
X87 = np.finfo(np.longdouble).nmant == 63
WIDE_LONG_DOUBLE = np.finfo(np.longdouble).nmant > np.finfo(np.float64).nmant


def all_pairs(points, tolerance):
    """Every coinciding pair, one point against all those after it, summed x, y, z from +0.0."""
    p = np.asarray(points, dtype=np.float64).astype(np.longdouble)
    tolerance = np.longdouble(tolerance)
    pairs = []
    with np.errstate(invalid="ignore"):  # inf - inf: a NaN distance, which coincides with nothing
        for i in range(len(p) - 1):
            d = np.zeros(len(p) - i - 1, dtype=np.longdouble)
            for c in range(3):
                d = d + np.abs(p[i, c] - p[i + 1:, c])
            pairs += [(i, i + 1 + j) for j in np.flatnonzero(d < tolerance)]
    return np.array(pairs, dtype=np.int64).reshape(-1, 2)


def cloud(seed, tolerance, n=400):
    """Points about the tolerance apart, in a shuffled order: clusters, near misses on either
    side of the tolerance split over the axes, duplicates, -0.0, NaN and infinities."""
    rng = np.random.default_rng(seed)
    centre = rng.uniform(-4096, 4096, 3) * tolerance  # a last bit of about 2**-40 tolerances
    base = centre + rng.uniform(-10, 10, (n // 2, 3)) * tolerance
    k = n // 4
    near = base[:k] + (rng.choice([-1, 1], (k, 3)) * rng.dirichlet([1, 1, 1], k)
                       * rng.uniform(1 - 1e-9, 1 + 1e-9, (k, 1)) * tolerance)
    special = np.array([centre, centre, -0.0 * centre, 0.0 * centre,
                        [nan, 0, 0], [nan, 0, 0], [inf, 0, 0], [inf, 0, 0], [-inf, 1, 1]])
    points = np.concatenate([base, near, base[:n - len(base) - k - len(special)], special])
    return points[rng.permutation(len(points))]


def ids(table):
    """Each case named by its first column, or by the id it was given."""
    return [getattr(case, "id", None) or case[0] for case in table]


def snapshot(points):
    return pickle.dumps(points)


# (name, points, tolerance, pairs)
KNOWN_CASES = [
    ("identical points coincide", [[0, 0, 0], [0, 0, 0]], None, [[0, 1]]),
    ("a gap of exactly the tolerance", [[0, 0, 0], [TOL, 0, 0]], None, []),
    ("-0.0 and 0.0 coincide", [[-0.0, 0, 0], [0.0, 0, 0]], None, [[0, 1]]),
    ("the sum counts, not each axis", [[0, 0, 0], [4e-11, 4e-11, 4e-11]], None, []),
    ("NaN coincides with nothing, not itself", [[nan, 0, 0], [nan, 0, 0]], None, []),
    ("an infinity coincides with nothing", [[inf, 0, 0], [inf, 0, 0]], None, []),
    ("ascending in i, then j", [[0, 0, 0], [5, 5, 5], [0, 0, 0], [5, 5, 5], [0, 0, 0]], None,
     [[0, 2], [0, 4], [1, 3], [2, 4]]),
    ("an int tolerance", [[0, 0, 0], [0, 0, 2], [0, 0, 3]], 2, [[1, 2]]),
    ("a subnormal tolerance", [[0, 0, 0], [0, 0, 5e-324], [0, 0, 1e-323]], 1e-323, [[0, 1], [1, 2]]),
    ("the largest tolerance", [[-1e300, 0, 0], [1e300, 0, 0]], sys.float_info.max, [[0, 1]]),
    ("a row repeated by a zero stride", np.broadcast_to(np.array([1.0, 2, 3]), (3, 3)), None,
     [[0, 1], [0, 2], [1, 2]]),
    ("no points", np.empty((0, 3)), None, []),
    ("an empty list is no points", [], None, []),
    ("an empty tuple", (), None, []),
    ("an empty one-dimensional array", np.empty(0), None, []),
    ("an empty int array", np.empty(0, dtype=np.int32), None, []),
    ("one point", [[1, 2, 3]], None, []),
]


@pytest.mark.parametrize("name, points, tolerance, pairs", KNOWN_CASES, ids=ids(KNOWN_CASES))
def test_known_cases(name, points, tolerance, pairs):
    found = meshdup.coincident_pairs(points, tolerance)
    assert found.dtype == np.int64 and found.shape == (len(pairs), 2)
    assert found.tolist() == pairs
    both_pairs, _ = meshdup.pairs_and_groups(points, tolerance)
    assert both_pairs.tolist() == pairs


@pytest.mark.skipif(not X87, reason="the reference loop decides in x87 extended precision")
@pytest.mark.parametrize("tolerance", [TOL, 1e-12, 3.7e-7, 1e-3, 0.37, 7, 1000])
@pytest.mark.parametrize("seed", [1, 2])
def test_exactly_the_pairs_of_the_all_pairs_loop(seed, tolerance):
    points = cloud(seed, tolerance)
    expected = all_pairs(points, tolerance)
    assert len(expected) > 50
    np.testing.assert_array_equal(meshdup.coincident_pairs(points, tolerance), expected)


def test_no_tolerance_is_meshdups_own():
    assert TOL == float.fromhex("0x1.b7cdfep-34") == float(np.float32(1e-10))
    points = cloud(3, TOL)
    np.testing.assert_array_equal(meshdup.coincident_pairs(points), meshdup.coincident_pairs(points, TOL))
    assert [g.tolist() for g in meshdup.groups(points)] == [g.tolist() for g in meshdup.groups(points, TOL)]


def test_the_examples_in_the_help_hold():
    assert doctest.testmod(meshdup).failed == 0


# Integer coordinates in 0..11, which every type below holds: at a tolerance of 1.5, points one
# step apart coincide.
GRID = np.random.default_rng(7).integers(0, 12, (300, 3))


def reversed_rows(a):
    return a[::-1].copy()[::-1]


def reversed_columns(a):
    return a[:, ::-1].copy()[:, ::-1]


def column_view(a):
    table = np.full((len(a), 5), -1.0)
    table[:, 1:4] = a
    return table[:, 1:4]


def read_only(a):
    a = a.astype(np.float64)
    a.flags.writeable = False
    return a


def unaligned(a):
    raw = np.zeros(a.size * 8 + 1, dtype=np.uint8)
    a_view = raw[1:].view(np.float64).reshape(a.shape)
    a_view[...] = a
    return a_view


def packed_record_field(a):
    records = np.zeros(len(a), dtype=[("tag", "u1"), ("xyz", "<f8", (3,))])
    records["xyz"] = a
    return records["xyz"]


class ArrayLike:
    def __init__(self, a):
        self.a = a

    def __array__(self, dtype=None):
        return np.asarray(self.a, dtype=dtype)


# (name, the same points in another form)
FORMS = [
    ("list of lists", lambda a: a.tolist()),
    ("tuple of tuples", lambda a: tuple(map(tuple, a.tolist()))),
    ("list of float64 rows", lambda a: list(a.astype(np.float64))),
    ("list of float32 and int values", lambda a: [[np.float32(x), int(y), float(z)] for x, y, z in a]),
    *[(np.dtype(t).name, lambda a, t=t: a.astype(t)) for t in [
        np.float16, np.float32, np.float64, np.longdouble,
        np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]],
    *[(f"big-endian {t}", lambda a, t=t: a.astype(t)) for t in [">f8", ">f4", ">i8", ">u4"]],
    ("Fortran order", lambda a: np.asfortranarray(a, dtype=np.float64)),
    ("column view of a wider table", column_view),
    ("reversed rows", lambda a: reversed_rows(a.astype(np.float64))),
    ("reversed columns", lambda a: reversed_columns(a.astype(np.float64))),
    ("every other row of a taller table", lambda a: np.repeat(a.astype(np.float64), 2, axis=0)[::2]),
    ("read-only", read_only),
    ("unaligned", unaligned),
    ("a field of packed records", packed_record_field),
    ("object with __array__", lambda a: ArrayLike(a.astype(np.float32))),
]


@pytest.mark.parametrize("name, form", FORMS, ids=ids(FORMS))
def test_every_form_gives_the_same_pairs_and_is_left_unchanged(name, form):
    expected = meshdup.coincident_pairs(GRID.astype(np.float64), 1.5)
    assert len(expected) > 100
    points = form(GRID)
    before = snapshot(points)
    np.testing.assert_array_equal(meshdup.coincident_pairs(points, 1.5), expected)
    assert [g.tolist() for g in meshdup.groups(points, 1.5)] == [g.tolist() for g in meshdup.groups(GRID, 1.5)]
    assert snapshot(points) == before


# (name, a value that float64 holds exactly, in a form that could hold others)
EXACT_VALUES = [
    ("int64 2**53 + 2", np.int64(2**53 + 2)),
    ("int64's least", np.int64(-2**63)),
    ("uint64 2**63", np.uint64(2**63)),
    ("Python int 2**70", 2**70),
    ("Python int -2**1023", -2**1023),
    ("long double 0.5", np.longdouble(0.5)),
    ("Fraction 1/2", Fraction(1, 2)),
]


@pytest.mark.parametrize("name, value", EXACT_VALUES, ids=ids(EXACT_VALUES))
def test_values_that_float64_holds_are_taken(name, value):
    pair = [[[value, 0, 0], [float(value), 0, 0]]]
    if isinstance(value, np.generic):
        pair.append(np.array(pair[0], dtype=type(value)))
    for points in pair:
        assert meshdup.coincident_pairs(points).tolist() == [[0, 1]]


N_LARGE = 200_000


def large(seed=1):
    return np.random.default_rng(seed).uniform(size=(N_LARGE, 3))


# (name, a float64 table of N_LARGE points in some layout, whether it must be converted)
LAYOUTS = [
    ("C order", lambda a: a, False),
    ("Fortran order", np.asfortranarray, False),
    ("column view of a wider table", column_view, False),
    ("reversed rows", reversed_rows, False),
    ("reversed columns", reversed_columns, False),
    ("read-only", read_only, False),
    # These cannot be read as doubles where they lie: they show that a copy would be seen.
    ("big-endian", lambda a: a.astype(">f8"), True),
    ("unaligned", unaligned, True),
]


@pytest.mark.parametrize("name, layout, converted", LAYOUTS, ids=ids(LAYOUTS))
def test_float64_arrays_are_searched_where_they_lie(name, layout, converted):
    points = layout(large())
    # numpy reports the memory of its arrays to tracemalloc; the engine's own work arrays are
    # not numpy's, and these points make no pairs for numpy to hold.
    tracemalloc.start()
    try:
        meshdup.coincident_pairs(points)
        meshdup.groups(points)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (peak >= points.size * 8) == converted, f"{peak} bytes at most"


def owns_itself(array):
    return array.base is None and array.flags.owndata and array.flags.c_contiguous


def test_results_are_arrays_that_numpy_owns():
    """The pairs can be resized, and each group holds only its own memory: a group kept does
    not keep the others alive."""
    points = np.repeat(np.arange(4.0)[:, None] * [1, 0, 0], [3, 1, 2, 2], axis=0)
    pairs = meshdup.coincident_pairs(points)
    both_pairs, both_groups = meshdup.pairs_and_groups(points)
    assert owns_itself(pairs) and owns_itself(both_pairs)
    pairs.resize((2, 2))  # refused for an array that another's memory backs
    both_pairs.resize((2, 2))
    assert pairs.tolist() == both_pairs.tolist() == [[0, 1], [0, 2]]
    found = meshdup.groups(points)
    assert [g.tolist() for g in found] == [[0, 1, 2], [4, 5], [6, 7]]
    assert all(owns_itself(g) for g in found + both_groups)
    kept = found[1]
    del found
    kept.resize(3)
    assert kept.tolist() == [4, 5, 0]


# (name, points, error, text in its message)
POINT_ERRORS = [
    ("one point, not a table", [0, 0, 0], ValueError, "not shape (3,)"),
    ("two columns", [[0, 0], [1, 1]], ValueError, "(n, 3)"),
    ("three dimensions", np.zeros((2, 3, 1)), ValueError, "(n, 3)"),
    ("rows of different lengths", [[0, 0, 0], [1, 1]], ValueError, "(n, 3)"),
    ("a number", 5.0, ValueError, "(n, 3)"),
    ("an empty row", [[]], ValueError, "not shape (1, 0)"),
    ("a table of no columns", np.empty((2, 0)), ValueError, "not shape (2, 0)"),
    ("text that reads as numbers", [["1", "2", "3"]], TypeError, "text"),
    ("a text array", np.array([["1", "2", "3"]]), TypeError, "text"),
    ("bytes", [[b"1", b"2", b"3"]], TypeError, "text"),
    ("one string", "0 0 0", TypeError, "text"),
    ("text among numbers", [[0, 0, 0], [1, "2", 3]], TypeError, "text"),
    ("a bool array", np.zeros((2, 3), dtype=bool), TypeError, "bool (numpy does not count bool as a number)"),
    ("a bool among ints", [[0, 0, 0], [1, True, 1]], TypeError, "bool"),
    ("complex", np.zeros((2, 3), dtype=complex), TypeError, "complex"),
    ("a complex among floats", [[0.0, 1j, 0.0]], TypeError, "complex"),
    ("None in an object array", np.array([[0, None, 0]], dtype=object), TypeError, "None"),
    ("None in a list", [[0, 0, None]], TypeError, "None"),
    ("dates", np.zeros((2, 3), dtype="datetime64[s]"), TypeError, "points must hold real numbers, not datetime64"),
    ("durations, which numpy counts as integers", np.zeros((2, 3), dtype="timedelta64[s]"), TypeError,
     "points must hold real numbers, not durations (timedelta64)"),
    ("an empty array of durations", np.empty(0, dtype="timedelta64[s]"), TypeError, "durations"),
    ("durations among ints", [[0, np.timedelta64(1, "s"), 0]], TypeError, "durations"),
    ("Python's durations", [[0, datetime.timedelta(1), 0]], TypeError, "not timedelta"),
    ("records", np.zeros((2, 3), dtype=[("x", "f8")]), TypeError,
     "points must hold real numbers, not records or raw bytes (a structured or void dtype)"),
    ("raw bytes", np.zeros((2, 3), dtype="V8"), TypeError, "records or raw bytes"),
    ("objects that are not numbers", np.array([[0, {}, 0]], dtype=object), TypeError, "not dict"),
    ("a masked array, whose mask would be ignored",
     np.ma.masked_array([[0, 0, 0], [0, 0, 0]], mask=[[0, 0, 0], [1, 0, 0]]), TypeError,
     "points must not be a masked array"),
    ("int64 beyond 2**53", np.array([[0, 0, 2**53 + 1]], dtype=np.int64), ValueError,
     "points[0, 2] = 9007199254740993 would change on conversion to float64"),
    ("int64's most", np.array([[0, 0, 0], [0, 2**63 - 1, 0]], dtype=np.int64), ValueError,
     "points[1, 1] = 9223372036854775807"),
    ("uint64's most", np.array([[2**64 - 1, 0, 0]], dtype=np.uint64), ValueError, "18446744073709551615"),
    ("big-endian int64 beyond 2**53", np.array([[2**53 + 1, 0, 0]], dtype=">i8"), ValueError, "9007199254740993"),
    ("a Python int beyond 2**53 among floats", [[0.5, 0.0, 2**53 + 1]], ValueError, "points[0, 2] = 9007199254740993"),
    ("a numpy int64 beyond 2**53 among floats", [[0.5, np.int64(2**53 + 1), 0.0]], ValueError, "9007199254740993"),
    ("a Python int beyond 2**64", [[2**70 + 1, 0, 0]], ValueError, "1180591620717411303425"),
    ("a Python int too large for float64", [[10**400, 0, 0]], ValueError, "too large for float64"),
    ("a Fraction float64 cannot hold", [[Fraction(1, 3), 0, 0]], ValueError, "1/3"),
    pytest.param("a long double with bits float64 lacks",
                 np.array([[0, 0, 0], [0, 0, np.longdouble(1) + np.longdouble(2)**-60]]), ValueError,
                 "points[1, 2] = 1.0000000000000000009",
                 id="a long double with bits float64 lacks", marks=pytest.mark.skipif(not X87, reason="x87's long double")),
    pytest.param("a long double beyond float64's range", np.array([[np.longdouble("1e400"), 0, 0]]), ValueError,
                 "to inf",
                 id="a long double beyond float64's range", marks=pytest.mark.skipif(not WIDE_LONG_DOUBLE, reason="long double is double")),
]


@pytest.mark.parametrize("name, points, error, message", POINT_ERRORS,
                         ids=ids(POINT_ERRORS))
def test_points_that_are_refused(name, points, error, message):
    before = snapshot(points)
    for function in (meshdup.coincident_pairs, meshdup.groups):
        with pytest.raises(error) as raised:
            function(points)
        assert message in str(raised.value) and "points" in str(raised.value)
    assert snapshot(points) == before


def test_more_points_than_the_search_can_hold():
    points = np.broadcast_to(np.zeros(3), (2**32, 3))  # one row, read 2**32 times
    for function in (meshdup.coincident_pairs, meshdup.groups):
        with pytest.raises(ValueError, match="more points than the search can hold"):
            function(points)


# (tolerance, error, text in its message)
TOLERANCE_ERRORS = [
    (0, ValueError, "tolerance must be positive and finite, not 0"),
    (0.0, ValueError, "positive and finite"),
    (-0.0, ValueError, "positive and finite"),
    (-1, ValueError, "not -1"),
    (nan, ValueError, "not nan"),
    (inf, ValueError, "not inf"),
    (-inf, ValueError, "not -inf"),
    ("1e-3", TypeError, "tolerance must be a real number, not text"),
    (b"1e-3", TypeError, "text"),
    (True, TypeError, "bool"),
    ([1e-3], TypeError, "not list"),
    (np.array([1e-3]), TypeError, "not ndarray"),
    (np.array(True), TypeError, "bool"),
    (np.array(1j), TypeError, "complex"),
    (np.array("1e-3"), TypeError, "text"),
    (np.array(0.0), ValueError, "tolerance must be positive and finite, not 0.0"),
    (np.array(-1, dtype=np.int8), ValueError, "not -1"),
    (np.array(2**53 + 1), ValueError, "tolerance = 9007199254740993 would change"),
    (np.timedelta64(1, "s"), TypeError, "tolerance must be a real number, not durations (timedelta64)"),
    (np.array(1, dtype="timedelta64[s]"), TypeError, "durations"),
    (np.array(1.0, dtype=[("x", "f8")]), TypeError, "records"),
    (np.datetime64(1, "s"), TypeError, "datetime64"),
    (1j, TypeError, "complex"),
    (2**53 + 1, ValueError, "tolerance = 9007199254740993 would change on conversion to float64"),
    (np.uint64(2**64 - 1), ValueError, "would change"),
    (10**400, ValueError, "tolerance: an integer too large for float64"),
    (Fraction(1, 10), ValueError, "tolerance = 1/10 would change"),
    pytest.param(np.longdouble(1) + np.longdouble(2)**-60, ValueError, "tolerance = 1.0000000000000000009 would change",
                 id="a long double with bits float64 lacks", marks=pytest.mark.skipif(not X87, reason="x87's long double")),
    pytest.param(np.array(np.longdouble(1) + np.longdouble(2)**-60), ValueError, "would change",
                 id="a 0-d long double array with bits float64 lacks", marks=pytest.mark.skipif(not X87, reason="x87's long double")),
]


@pytest.mark.parametrize("tolerance, error, message", TOLERANCE_ERRORS, ids=[repr(c[0]) for c in TOLERANCE_ERRORS])
def test_tolerances_that_are_refused(tolerance, error, message):
    for function in (meshdup.coincident_pairs, meshdup.groups):
        with pytest.raises(error) as raised:
            function([[0, 0, 0], [0, 0, 0]], tolerance)
        assert message in str(raised.value)


@pytest.mark.parametrize("tolerance", [2, np.int64(2), np.float32(2), np.longdouble(2), Fraction(2), np.array(2.0),
                                       np.array(2, dtype=np.uint8), np.array(np.longdouble(2)), np.array(2, dtype=">i8"),
                                       np.array(Fraction(2), dtype=object)],
                         ids=["int", "int64", "float32", "long double", "Fraction", "0-d float64 array",
                              "0-d uint8 array", "0-d long double array", "0-d big-endian int64 array",
                              "0-d object array"])
def test_any_real_tolerance_that_float64_holds(tolerance):
    points = GRID.astype(np.float64)
    np.testing.assert_array_equal(meshdup.coincident_pairs(points, tolerance), meshdup.coincident_pairs(points, 2.0))


# (name, points, relative, the tolerance it is: relative times the diagonal of the box of the
# points with finite coordinates)
RELATIVE_CASES = [
    ("a box of diagonal 13", [[0, 0, 0], [3, 4, 12], [1, 1, 1], [1, 1, 7.4], [1, 1, 7.6]], 0.5, 6.5),
    ("infinite and NaN points left out of the box",
     [[nan, 0, 0], [0, 0, 0], [inf, 1, 1], [3, 4, 12], [1, 1, 1], [1, 1, 7.4], [-inf, 9, 9]], 0.5, 6.5),
    ("an int factor, the box of a float32 array", np.array([[1, 1, 1], [1, 4, 5]], dtype=np.float32),
     2, 10.0),
]


@pytest.mark.parametrize("name, points, relative, tolerance", RELATIVE_CASES, ids=ids(RELATIVE_CASES))
def test_a_tolerance_relative_to_the_box_of_the_points(name, points, relative, tolerance):
    value, box = meshdup.relative_tolerance(points, relative)
    assert value == tolerance and value == relative * box.diagonal
    expected = meshdup.coincident_pairs(points, tolerance)
    assert len(expected) and not np.array_equal(expected, meshdup.coincident_pairs(points))
    np.testing.assert_array_equal(meshdup.coincident_pairs(points, relative=relative), expected)
    assert [g.tolist() for g in meshdup.groups(points, relative=relative)] == \
        [g.tolist() for g in meshdup.groups(points, tolerance)]
    pairs, _ = meshdup.pairs_and_groups(points, relative=relative)
    np.testing.assert_array_equal(pairs, expected)


def test_the_box_that_relative_scales():
    box = meshdup.relative_tolerance([[nan, 0, 0], [0, -1, 2], [3, 3, 14], [inf, 0, 0]], 1)[1]
    assert box == ((0.0, -1.0, 2.0), (3.0, 3.0, 14.0), 13.0, 2, 2)
    assert (box.low, box.high, box.diagonal, box.points, box.left_out) == tuple(box)


# (name, points, keywords, error, its message)
RELATIVE_ERRORS = [
    ("tolerance and relative both", [[0, 0, 0], [1, 1, 1]], {"tolerance": 1, "relative": 1}, TypeError,
     "give tolerance= or relative=, not both"),
    ("a factor of 0", [[0, 0, 0], [1, 1, 1]], {"relative": 0}, ValueError,
     "relative must be positive and finite, not 0"),
    ("a NaN factor", [[0, 0, 0], [1, 1, 1]], {"relative": nan}, ValueError, "relative must be positive and finite, not nan"),
    ("a factor in text", [[0, 0, 0], [1, 1, 1]], {"relative": "1e-6"}, TypeError,
     "relative must be a real number, not text"),
    ("no finite point", [[nan, 0, 0], [inf, 0, 0]], {"relative": 1}, ValueError,
     "relative: no point has finite coordinates, so there is no box to scale"),
    ("no point", np.empty((0, 3)), {"relative": 1}, ValueError, "relative: no point has finite coordinates"),
    ("a box of one place", [[1, 1, 1], [1, 1, 1]], {"relative": 1}, ValueError,
     "relative 1.0 times the box diagonal 0.0 is 0.0, not a positive finite tolerance: give an absolute one"),
    ("a diagonal that overflows", [[-1e308, 0, 0], [1e308, 0, 0]], {"relative": 1e-300}, ValueError,
     "relative 1e-300 times the box diagonal inf is inf"),
    ("a product that underflows", [[0, 0, 0], [5e-324, 0, 0]], {"relative": 0.25}, ValueError,
     "relative 0.25 times the box diagonal 5e-324 is 0.0"),
]


@pytest.mark.parametrize("name, points, keywords, error, message", RELATIVE_ERRORS, ids=ids(RELATIVE_ERRORS))
def test_relative_tolerances_that_are_refused(name, points, keywords, error, message):
    for function in (meshdup.coincident_pairs, meshdup.groups, meshdup.pairs_and_groups):
        with pytest.raises(error) as raised:
            function(points, **keywords)
        assert message in str(raised.value)


# (name, an array the engine itself must refuse, rather than read it wrongly)
ENGINE_REFUSALS = [
    ("float32", np.zeros((2, 3), dtype=np.float32)),
    ("big-endian", np.zeros((2, 3), dtype=">f8")),
    ("two columns", np.zeros((2, 2))),
    ("one dimension", np.zeros(6)),
    ("unaligned", unaligned(np.zeros((2, 3)))),
    ("a field of packed records", packed_record_field(np.zeros((2, 3)))),
]


@pytest.mark.parametrize("name, points", ENGINE_REFUSALS, ids=ids(ENGINE_REFUSALS))
def test_the_engine_reads_only_what_it_can_read_in_place(name, points):
    for function in (_engine.coincident_pairs, _engine.groups):
        with pytest.raises(ValueError, match="points must be an aligned"):
            function(points, 1.0)


def test_the_engine_refuses_a_tolerance_itself():
    with pytest.raises(ValueError, match="tolerance must be positive and finite"):
        _engine.coincident_pairs(np.zeros((2, 3)), 0.0)


def test_a_chain_is_one_group_that_spans_more_than_the_tolerance():
    points = [[0, 0, 0], [0.6, 0, 0], [1.2, 0, 0], [5, 5, 5]]
    assert meshdup.coincident_pairs(points, 1).tolist() == [[0, 1], [1, 2]]
    assert [g.tolist() for g in meshdup.groups(points, 1)] == [[0, 1, 2]]


def test_groups_ordered_by_first_row_each_ascending():
    # a (rows 1, 4), b (rows 0, 3, 5), c (row 2 alone), d (rows 6, 7)
    a, b, c, d = [0, 0, 0], [9, 9, 9], [-9, 0, 0], [0, 9, 0]
    found = meshdup.groups([b, a, c, b, a, b, d, d])
    assert [g.tolist() for g in found] == [[0, 3, 5], [1, 4], [6, 7]]
    assert all(g.dtype == np.int64 for g in found)


def test_no_groups():
    assert meshdup.groups(np.empty((0, 3))) == []
    assert meshdup.groups([]) == []
    assert meshdup.groups([[0, 0, 0], [1, 1, 1]]) == []


@pytest.mark.parametrize("seed, tolerance", [(4, TOL), (5, 0.37)])
def test_groups_are_the_components_of_the_pairs(seed, tolerance):
    points = cloud(seed, tolerance)
    pairs = meshdup.coincident_pairs(points, tolerance)
    component = list(range(len(points)))

    def root(k):
        while component[k] != k:
            k = component[k]
        return k

    for i, j in pairs:
        component[max(root(i), root(j))] = min(root(i), root(j))
    members = {}
    for k in np.unique(pairs):
        members.setdefault(root(k), []).append(int(k))
    expected = [members[r] for r in sorted(members)]
    assert len(expected) > 20
    assert [g.tolist() for g in meshdup.groups(points, tolerance)] == expected
    both_pairs, both_groups = meshdup.pairs_and_groups(points, tolerance)
    assert np.array_equal(both_pairs, pairs)
    assert [g.tolist() for g in both_groups] == expected


@pytest.mark.parametrize("function", [meshdup.coincident_pairs, meshdup.groups])
def test_other_threads_run_while_the_engine_searches(function):
    """Another thread counts while the engine runs: a search that held the GIL would leave the
    count where it was. The switch interval is made far longer than the search, so that
    Python itself does not take the GIL from the searching thread; the counting thread lets the
    GIL go after each count (a sleep of no time, not a timed wait, which a faked clock may
    stretch past the search)."""
    points = np.random.default_rng(6).uniform(size=(2_000_000, 3))
    count = 0
    started, stop = threading.Event(), threading.Event()

    def counting():
        nonlocal count
        started.set()
        while not stop.is_set():
            count += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    thread = threading.Thread(target=counting)
    thread.start()
    try:
        started.wait()
        counted = []
        for _ in range(3):  # the scheduler may not run the other thread within one search
            before = count
            function(points)
            counted.append(count - before)
            if counted[-1] > 0:
                break
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert counted[-1] > 0, f"counted {counted} during the searches"


# A call that would run for hours: every pair of 2 * 10^6 points coincides, 2 * 10^12 pairs (more
# than memory holds, so it would end in MemoryError once they were counted). A thread that gets
# the GIL only when the search lets it go says when the call is in the engine; the Ctrl-C that
# follows must end it, leaving no thread of the call behind, and the next call must work.
INTERRUPTED_CALL = """
import os, signal, sys, threading, time
import numpy as np
import meshdup

signal.signal(signal.SIGINT, signal.default_int_handler)  # as from a terminal, whatever the runner ignores
function = getattr(meshdup, sys.argv[1])
meshdup.coincident_pairs(np.random.default_rng(1).uniform(size=(300_000, 3)))  # the engine's own threads start
threads = len(os.listdir("/proc/self/task"))
main = threading.get_ident()
sys.setswitchinterval(1000)  # this thread keeps the GIL but where the search lets it go


def announce():
    while sys._current_frames()[main].f_code is not function.__code__:
        time.sleep(0.001)
    print("started", flush=True)


watcher = threading.Thread(target=announce)
watcher.start()
try:
    function(np.zeros((2_000_000, 3)))
except KeyboardInterrupt:
    watcher.join()
    print("KeyboardInterrupt; threads left:", len(os.listdir("/proc/self/task")) - threads)
print(meshdup.coincident_pairs(np.zeros((3, 3))).tolist())
"""

# Only turns a hang into a failure: the call ends within 100 ms of work once interrupted.
INTERRUPT_BOUND = 30


def line_within(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else "(nothing)"


# libfaketime (as reprotest runs a build under it) shifts the clock that timed waits are measured
# against, so that the search's 50 ms waits for a signal last as long as the shift.
FAKED_TIME = "FAKETIME" in os.environ or "faketime" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(FAKED_TIME, reason="the clock is faked (libfaketime): timed waits do not end")
@pytest.mark.parametrize("function", ["coincident_pairs", "groups", "pairs_and_groups"])
def test_ctrl_c_ends_a_long_call(tmp_path, function):
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED_CALL)
    with subprocess.Popen([sys.executable, str(script), function], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=os.environ) as child:
        try:
            started = line_within(child.stdout, INTERRUPT_BOUND)
            assert started == "started\n", child.stderr.read() if child.poll() is not None else started
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=INTERRUPT_BOUND)
        finally:
            child.kill()
    assert (out, err, child.returncode) == (
        "KeyboardInterrupt; threads left: 0\n[[0, 1], [0, 2], [1, 2]]\n", "", 0)

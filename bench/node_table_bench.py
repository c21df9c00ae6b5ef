#!/usr/bin/python3
"""Times meshdup-scan's reader of meshdup's node table beside numpy.loadtxt reading the same
points from a plain whitespace table: the floor, numpy's own parser, which the reader uses for
lines of the plain layout. Prints the fastest of a few rounds of each and their ratio.

    PYTHONPATH=python /usr/bin/python3 bench/node_table_bench.py [POINTS]

Layouts: plain (repr of each double), fortran (fixed columns, D exponents, CR LF), commas; and
odd (a sign starting each exponent, so every record is read character by character) at a tenth
of the points.
"""

import pathlib
import sys
import tempfile
import time

import numpy as np

from meshdup_scan.node_table import read_points

ROUNDS = 3


def plain(k, p):
    return b"%d %r %r %r\n" % (k, *p)


def fortran(k, p):
    return (b"%8d%25.16E%25.16E%25.16E\r\n" % (k, *p)).replace(b"E", b"D")


def commas(k, p):
    return b"%d, %.9f, %.9f, %.9f\n" % (k, *p)


def odd(k, p):
    return (b"%d %.16e %.16e %.16e\n" % (k, *p)).replace(b"e", b"")


def write_table(path, layout, points):
    lines = (layout(k + 1, p) for k, p in enumerate(points.tolist()))
    path.write_bytes(b"bench\n%s\ntable\n1 %d 3\n" % (layout.__name__.encode(), len(points))
                     + b"".join(lines))


def fastest(read, path):
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        read(path)
        best = min(best, time.perf_counter() - start)
    return best


def floor(path):
    return np.loadtxt(path, skiprows=4, usecols=(1, 2, 3))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    points = np.random.default_rng(2026).uniform(-1e3, 1e3, (n, 3))
    print(f"{'layout':8} {'points':>8} {'reader':>9} {'loadtxt':>9} {'reader / loadtxt':>17}")
    with tempfile.TemporaryDirectory() as directory:
        for layout, count in ((plain, n), (fortran, n), (commas, n), (odd, n // 10)):
            table, reference = (pathlib.Path(directory, name) for name in ("t.dat", "r.txt"))
            write_table(table, layout, points[:count])
            write_table(reference, plain, points[:count])
            reader, numpy_floor = fastest(read_points, table), fastest(floor, reference)
            print(f"{layout.__name__:8} {count:8} {reader:8.2f}s {numpy_floor:8.2f}s "
                  f"{reader / numpy_floor:17.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times the engine along the density axis: the tolerance as a fraction of the points' mean
spacing, from far below it to the spacing itself, on random and on clustered points, beside
SciPy's cKDTree(points).query_pairs(r, p=1) and, where given, another build of the module (the
engine before a change, say), all in one run.

    bench/density.py [--build DIR] [--before DIR] [--sizes N ...] [--fractions F ...]
                     [--kinds random clustered] [--limit SECONDS]

Each call runs in a process of its own, on points saved once for all tools; a tool's time is its
fastest of three calls (one, if the first takes over a second), and a call over the limit is
stopped and shown as such.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

FRACTIONS = [1e-6, 1e-3, 0.1, 0.3, 0.5, 1.0]
SIZES = [10**5, 10**6]
KINDS = ["random", "clustered"]

WORKER = r"""
import sys, time
import numpy as np
tool, path, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
points = np.load(path)
if tool == "scipy":
    from scipy.spatial import cKDTree
    call = lambda: len(cKDTree(points).query_pairs(tolerance, p=1, output_type="ndarray"))
else:
    import meshdup
    call = lambda: len(meshdup.coincident_pairs(points, tolerance))
best = None
for attempt in range(3):
    start = time.perf_counter()
    pairs = call()
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
    if elapsed > 1:
        break
print(best, pairs)
"""


def points_of(kind, n, rng):
    """Random points in the unit cube, or as many in clusters of 100, each in a cube a tenth as
    wide as the clusters' spacing: a thousand times as dense as the set's average there."""
    if kind == "random":
        return rng.random((n, 3))
    clusters = max(1, n // 100)
    centres = rng.random((clusters, 3))
    spread = 0.1 * clusters ** (-1 / 3)
    return centres[rng.integers(0, clusters, n)] + (rng.random((n, 3)) - 0.5) * spread


def run(tool, pythonpath, path, tolerance, limit):
    env = dict(os.environ, PYTHONPATH=pythonpath or "")
    try:
        done = subprocess.run([sys.executable, "-c", WORKER, tool, path, repr(tolerance)], env=env,
                              capture_output=True, text=True, timeout=limit, check=True)
    except subprocess.TimeoutExpired:
        return None, None
    seconds, pairs = done.stdout.split()
    return float(seconds), int(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build whose python/ holds the module")
    parser.add_argument("--before", help="another build to time beside it")
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES)
    parser.add_argument("--fractions", type=float, nargs="+", default=FRACTIONS)
    parser.add_argument("--kinds", nargs="+", default=KINDS, choices=KINDS)
    parser.add_argument("--limit", type=float, default=120, help="seconds a call may take")
    args = parser.parse_args()
    tools = [("engine", os.path.join(args.build, "python"))]
    if args.before:
        tools.append(("before", os.path.join(args.before, "python")))
    tools.append(("scipy", None))
    rng = np.random.default_rng(1)
    print(f"{'kind':10} {'points':>8} {'fraction':>8} {'pairs':>10} " +
          " ".join(f"{name:>9}" for name, _ in tools) + "  scipy/engine")
    with tempfile.TemporaryDirectory() as folder:
        for kind in args.kinds:
            for n in args.sizes:
                path = os.path.join(folder, f"{kind}-{n}.npy")
                np.save(path, points_of(kind, n, rng))
                spacing = n ** (-1 / 3)
                for fraction in args.fractions:
                    times, pairs = [], None
                    for name, pythonpath in tools:
                        seconds, found = run("scipy" if name == "scipy" else "meshdup", pythonpath, path,
                                             fraction * spacing, args.limit)
                        times.append(seconds)
                        pairs = found if found is not None else pairs
                    shown = " ".join(f"{t:9.3f}" if t is not None else f"{'>' + str(int(args.limit)):>9}" for t in times)
                    ratio = f"{times[-1] / times[0]:8.1f}" if None not in (times[0], times[-1]) else "       -"
                    print(f"{kind:10} {n:8d} {fraction:8g} {pairs if pairs is not None else '-':>10} {shown}  {ratio}",
                          flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Whole runs of meshdup-scan against meshio's own read of the same file, for each format.

Every mesh holds 10^6 nodes (--points changes that): two blocks meshed separately that share a
plane, as parts that were joined without merging their nodes, so that the search has groups to
find. Volume formats hold tetrahedra of a grid; OBJ, OFF and PLY, surface formats, hold triangles
of two patches that share a line. meshio writes each file (the first run makes them, later runs
reuse them from --dir). Each round runs both programs once per format, in turns, as separate
processes: each pays for starting Python and importing meshio alike.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

import meshio
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]

# name: (file name, "volume" or "surface", write(path, mesh), meshio's reader as module.read)
FORMATS = {
    "gmsh 4.1 ASCII": ("mesh-41.msh", "volume",
                       lambda p, m: meshio.gmsh.write(p, m, "4.1", binary=False), "gmsh"),
    "gmsh 4.1 binary": ("mesh-41-binary.msh", "volume",
                        lambda p, m: meshio.gmsh.write(p, m, "4.1", binary=True), "gmsh"),
    "gmsh 2.2 ASCII": ("mesh-22.msh", "volume",
                       lambda p, m: meshio.gmsh.write(p, m, "2.2", binary=False), "gmsh"),
    "gmsh 2.2 binary": ("mesh-22-binary.msh", "volume",
                        lambda p, m: meshio.gmsh.write(p, m, "2.2", binary=True), "gmsh"),
    "Abaqus .inp": ("mesh.inp", "volume", meshio.abaqus.write, "abaqus"),
    "Nastran .bdf": ("mesh.bdf", "volume", meshio.nastran.write, "nastran"),
    "VTK .vtk (binary)": ("mesh.vtk", "volume", meshio.vtk.write, "vtk"),
    "VTK .vtu (zlib)": ("mesh.vtu", "volume", meshio.vtu.write, "vtu"),
    "medit .mesh": ("mesh.mesh", "volume", meshio.medit.write, "medit"),
    "OBJ": ("mesh.obj", "surface", meshio.obj.write, "obj"),
    "OFF": ("mesh.off", "surface", meshio.off.write, "off"),
    "PLY (binary)": ("mesh.ply", "surface", meshio.ply.write, "ply"),
    "meshdup node table .dat": ("mesh.dat", "volume", lambda p, m: write_table(p, m.points), None),
}

# The five tetrahedra of a hexahedron whose corners are numbered as in grid_cells().
HEX_TO_TETRA = ((0, 1, 3, 4), (1, 2, 3, 6), (1, 3, 4, 6), (1, 4, 5, 6), (3, 4, 6, 7))


def two_blocks(n, spacing=0.01):
    """Two grids of 50 x side x side points whose last and first x-planes are the same plane:
    10^6 points for side 100."""
    side = round((n / 100) ** 0.5)
    blocks = [grid(np.arange(first, first + 50), side, spacing) for first in (0, 49)]
    points = np.concatenate([points for points, _ in blocks])
    cells = np.concatenate([blocks[0][1], blocks[1][1] + len(blocks[0][0])])
    return meshio.Mesh(points, [("tetra", cells)])


def grid(xs, side, spacing):
    i, j, k = np.meshgrid(xs, np.arange(side), np.arange(side), indexing="ij")
    points = np.column_stack([i.ravel(), j.ravel(), k.ravel()]) * spacing
    index = np.arange(points.shape[0]).reshape(i.shape)
    corners = [index[a:a + index.shape[0] - 1, b:b + side - 1, c:c + side - 1].ravel()
               for a, b, c in ((0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0),
                               (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1))]
    hexahedra = np.column_stack(corners)
    return points, np.concatenate([hexahedra[:, list(t)] for t in HEX_TO_TETRA])


def two_patches(n, spacing=0.01):
    """Two flat grids of triangles, side x side/2 points each, that share their edge line:
    10^6 points for side 1000."""
    side = round(n ** 0.5)
    patches = []
    for first in (0, side // 2 - 1):
        i, j = np.meshgrid(np.arange(first, first + side // 2), np.arange(side), indexing="ij")
        points = np.column_stack([i.ravel(), j.ravel(), np.zeros(i.size)]) * spacing
        index = np.arange(i.size).reshape(i.shape)
        a, b = index[:-1, :-1].ravel(), index[1:, :-1].ravel()
        c, d = index[1:, 1:].ravel(), index[:-1, 1:].ravel()
        patches.append((points, np.concatenate([np.column_stack([a, b, c]),
                                                np.column_stack([a, c, d])])))
    points = np.concatenate([p for p, _ in patches])
    cells = np.concatenate([patches[0][1], patches[1][1] + len(patches[0][0])])
    return meshio.Mesh(points, [("triangle", cells)])


def write_table(path, points):
    with open(path, "w") as table:
        table.write(f"benchmark\nnodes\n\n1 {len(points)} 3\n")
        np.savetxt(table, np.column_stack([np.arange(1, len(points) + 1), points]),
                   fmt=["%d", "%r", "%r", "%r"])


def make_files(directory, n, names):
    directory.mkdir(parents=True, exist_ok=True)
    meshes = {}
    for name in names:
        file_name, kind, write, _ = FORMATS[name]
        path = directory / file_name
        if not path.exists():
            if kind not in meshes:
                meshes[kind] = two_blocks(n) if kind == "volume" else two_patches(n)
            print(f"writing {path} ...", file=sys.stderr, flush=True)
            write(str(path), meshes[kind])


def timed(command):
    """The run's wall-clock time, and the processor time it took (user and system, all threads):
    the second is much less disturbed by other work on a shared machine."""
    before = os.times()
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    after = os.times()
    # Status 1 is meshdup-scan's for a mesh with coincident nodes, and Python's for a traceback.
    if done.returncode not in (0, 1) or done.stderr:
        sys.exit(f"{' '.join(command)} failed: {done.stderr.decode().strip()}")
    return elapsed, (after.children_user - before.children_user
                     + after.children_system - before.children_system)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--points", type=int, default=10**6)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--dir", type=pathlib.Path, default=ROOT / "build" / "bench-scan")
    p.add_argument("--scan", default=str(ROOT / "build" / "python" / "meshdup-scan"))
    p.add_argument("formats", nargs="*", default=list(FORMATS), metavar="FORMAT",
                   help="formats to time, by the names of the table (all by default)")
    args = p.parse_args()
    directory = args.dir / str(args.points)
    make_files(directory, args.points, args.formats)
    print(f"{args.points} nodes, {args.rounds} rounds. Wall-clock time: the fastest run of each, "
          "and the median of the ratios within a round; processor time: the median of the ratios")
    print("| format | size | meshio read | meshdup-scan | scan / read, fastest | median | "
          "processor time, median |")
    print("|---|---|---|---|---|---|---|")
    for name in args.formats:
        file_name, _, _, module = FORMATS[name]
        path = str(directory / file_name)
        scan = [sys.executable, args.scan, path]
        read = None if module is None else [
            sys.executable, "-c", f"import sys, meshio; meshio.{module}.read(sys.argv[1])", path]
        reads, scans = [], []
        for round_number in range(args.rounds):
            # Alternate which goes first, so that neither always finds the file cached.
            if read is not None and round_number % 2 == 0:
                reads.append(timed(read))
            scans.append(timed(scan))
            if read is not None and round_number % 2 == 1:
                reads.append(timed(read))
        size = f"{os.path.getsize(path) / 1e6:.0f} MB"
        fastest_scan = min(wall for wall, _ in scans)
        if read is None:
            print(f"| {name} | {size} | (meshio has no reader) | {fastest_scan:.2f} s | | | |")
            continue
        fastest_read = min(wall for wall, _ in reads)
        wall = statistics.median(s[0] / r[0] for s, r in zip(scans, reads))
        processor = statistics.median(s[1] / r[1] for s, r in zip(scans, reads))
        print(f"| {name} | {size} | {fastest_read:.2f} s | {fastest_scan:.2f} s | "
              f"{fastest_scan / fastest_read:.2f} | {wall:.2f} | {processor:.2f} |", flush=True)


if __name__ == "__main__":
    main()

"""The report of one file: human-readable lines, or one JSON object."""
import json

import numpy as np

METRIC = "|dx| + |dy| + |dz| < tolerance, summed in x, y, z order as meshdup sums it"


def text_report(scanned, tolerance, pairs, groups, show_pairs):
    """The report's lines, each ended by a line feed."""
    lines = [f"file: {scanned.path}",
             f"format: {scanned.format_label}; node IDs: {scanned.id_source}",
             f"points: {len(scanned.points)}"]
    left_out = not_finite(scanned.points)
    if left_out:
        lines.append(f"left out: {counted(left_out, 'node')} with NaN or infinite coordinates, "
                     "which coincide with nothing")
    lines.append(f"tolerance: {tolerance_text(tolerance)}")
    if tolerance.box is not None:
        lines.append(f"box: {box_text(tolerance.box)}")
    lines.append(f"metric: {METRIC}")
    if scanned.local_nodes:
        lines.append(f"local systems: {counted(scanned.local_nodes, 'node')} given in a local "
                     "coordinate system, checked in global coordinates")
    names = scanned.node_names
    if show_pairs:
        lines += [f"pair {i} {j} at {coordinates(point)}"
                  for (i, j), point in zip(pair_names(names, pairs), places(scanned.points, pairs[:, 0]))]
    else:
        first_rows = [rows[0] for rows in groups]
        lines += [f"nodes {' '.join(map(str, ids))} at {coordinates(point)}, keep {ids[0]}"
                  for ids, point in zip(group_names(names, groups), places(scanned.points, first_rows))]
    involved = sum(len(rows) for rows in groups)
    lines.append(f"coincident: {counted(len(groups), 'place')}, {counted(involved, 'node')}, "
                 f"{counted(len(pairs), 'pair')}")
    return "".join(line + "\n" for line in lines)


def json_report(scanned, tolerance, pairs, groups):
    """One JSON object on one line, ended by a line feed."""
    names = scanned.node_names
    report = {
        "file": scanned.path,
        "format": scanned.format_name,
        "node_ids": "position" if scanned.id_source == "positions" else "file",
        "points": len(scanned.points),
        "left_out": not_finite(scanned.points),
        "tolerance": tolerance.value,
        "relative": tolerance.factor,
        "box": None if tolerance.box is None else {
            "low": list(tolerance.box.low), "high": list(tolerance.box.high),
            "diagonal": tolerance.box.diagonal, "points": tolerance.box.points,
            "left_out": tolerance.box.left_out},
        "metric": "L1",
        "local_nodes": scanned.local_nodes,
        "pairs": pair_names(names, pairs),
        "groups": group_names(names, groups),
    }
    return json.dumps(report, allow_nan=False) + "\n"


# The names and places of all pairs or groups are looked up at once: one numpy call for each of
# 10^5 groups costs more than the search that found them.
def pair_names(names, pairs):
    """[[i, j], ...]: the node IDs of each pair of rows."""
    flat = names(pairs.reshape(-1))
    return [flat[k:k + 2] for k in range(0, len(flat), 2)]


def group_names(names, groups):
    """[[id, ...], ...]: the node IDs of each group of rows."""
    if not groups:
        return []
    flat = names(np.concatenate(groups))
    ends = np.cumsum([len(rows) for rows in groups]).tolist()
    return [flat[start:end] for start, end in zip([0] + ends, ends)]


def places(points, rows):
    """The coordinates of the given rows, as lists of Python floats."""
    return points[np.asarray(rows, dtype=np.int64)].reshape(-1, 3).tolist()


def tolerance_text(tolerance):
    if tolerance.factor is None:
        return f"{tolerance.value!r} ({tolerance.given})"
    return (f"{tolerance.value!r} = {tolerance.factor!r} x {tolerance.box.diagonal!r}, "
            "the diagonal of the box (--relative)")


def box_text(box):
    extent = " x ".join(f"[{low!r}, {high!r}]" for low, high in zip(box.low, box.high))
    if box.left_out == 0:
        return f"{extent}, of all {counted(box.points, 'point')}"
    # The line "left out:" counts the others.
    return f"{extent}, of the {counted(box.points, 'point')} with finite coordinates"


def not_finite(points):
    """The nodes left out of the search for a NaN or infinite coordinate: they coincide with
    nothing, as meshdup's sum of differences is never below the tolerance for them."""
    return len(points) - int(np.isfinite(points).all(axis=1).sum())


def coordinates(point):
    return " ".join(map(repr, point))


def counted(n, noun):
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"

"""Read a mesh file into points, the node ID of each point, and the mesh as meshio gives it."""
import contextlib
import dataclasses
import errno
import io
import os
import re
import stat
import warnings

import meshio
import meshio.abaqus._abaqus
import meshio.gmsh._gmsh22
import meshio.gmsh._gmsh40
import meshio.gmsh._gmsh41
import meshio.gmsh.main
import numpy as np

from . import node_table


class ScanError(Exception):
    """A file that cannot be checked; str() is the reason, to follow the file's name."""


@dataclasses.dataclass
class Scanned:
    points: np.ndarray   # (n, 3) float64, in file order
    ids: np.ndarray      # (n,) int64: the node ID of each row
    id_source: str       # where the IDs come from, for the report
    format_name: str     # the --format NAME
    format_label: str    # what was read, for the report: "gmsh .msh 4.1 ASCII"
    mesh: meshio.Mesh    # points and cells as read, for --vtu
    path: str = ""
    notes: list = dataclasses.field(default_factory=list)  # meshio's warnings while reading


@dataclasses.dataclass(frozen=True)
class Format:
    label: str
    extensions: tuple
    read: object = None  # path -> Scanned; None for a format that is refused
    refusal: str = ""


def positions(n):
    """1-based positions: the IDs of formats that carry none."""
    return np.arange(1, n + 1, dtype=np.int64)


# meshio reads the node IDs of .msh and .inp files and then drops them. Rather than parse those
# files a second time, the functions below wrap meshio's own node readers while it reads, and keep
# what they return: the IDs come from the very parse that gave the coordinates, at no cost. This
# is the only place that reaches into meshio's internals (python3-meshio 7.0.0); the tests read
# every format's fixtures through it.
@contextlib.contextmanager
def kept_results(module, name):
    """Replace module.name, for the block, by a wrapper that appends each result to a list."""
    original = getattr(module, name)
    results = []

    def keeping(*args, **kwargs):
        result = original(*args, **kwargs)
        results.append(result)
        return result

    setattr(module, name, keeping)
    try:
        yield results
    finally:
        setattr(module, name, original)


# meshio's 4.1 reader keeps each node tag less one; the 2.2 and 4.0 readers keep it as written.
GMSH_TAG_OFFSETS = ((meshio.gmsh._gmsh22, 0), (meshio.gmsh._gmsh40, 0), (meshio.gmsh._gmsh41, 1))


def read_gmsh(path):
    with contextlib.ExitStack() as stack:
        headers = stack.enter_context(kept_results(meshio.gmsh.main, "_read_header"))
        node_reads = [(stack.enter_context(kept_results(module, "_read_nodes")), offset)
                      for module, offset in GMSH_TAG_OFFSETS]
        mesh = meshio_read(meshio.gmsh.read, path, "gmsh")
    version, _, is_ascii = headers[-1]
    # The last $Nodes section is the one whose points meshio kept.
    (tags, offset), = [(results[-1][1], offset) for results, offset in node_reads if results]
    ids = np.asarray(tags).astype(np.int64) + offset
    label = f"{FORMATS['gmsh'].label} {version} {'ASCII' if is_ascii else 'binary'}"
    return scanned(mesh, ids, "the file's node tags", "gmsh", label)


def read_abaqus(path):
    with kept_results(meshio.abaqus._abaqus, "_read_nodes") as node_reads:
        try:
            mesh = meshio_read(meshio.abaqus.read, path, "abaqus")
        except ScanError:
            # Elements that name the nodes of an earlier block make meshio fail on the way.
            refuse_node_blocks(len(node_reads))
            raise
    refuse_node_blocks(len(node_reads))
    numbers = node_reads[0][1] if node_reads else {}
    if len(numbers) != len(mesh.points):
        raise ScanError("a node number appears more than once under *NODE")
    ids = np.fromiter(numbers, dtype=np.int64, count=len(numbers))
    return scanned(mesh, ids, "the file's *NODE numbers", "abaqus")


def refuse_node_blocks(count):
    if count > 1:
        raise ScanError(f"{count} *NODE blocks, of which meshio keeps only the last: "
                        "only a file with one *NODE block can be checked")


BEGIN_BULK = re.compile(r"^[ \t]*BEGIN BULK", re.MULTILINE)


def read_nastran(path):
    mesh = meshio_read(read_bulk_data, path, "nastran")
    return scanned(mesh, mesh.points_id, "the file's GRID IDs", "nastran")


def read_bulk_data(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # gmsh writes its bulk data with no BEGIN BULK line, which meshio requires.
    if not BEGIN_BULK.search(text):
        text = "BEGIN BULK\n" + text
    return meshio.nastran.read(io.StringIO(text))


def reader_by_position(meshio_reader, format_name):
    def read(path):
        mesh = meshio_read(meshio_reader, path, format_name)
        return scanned(mesh, positions(len(mesh.points)), "positions", format_name)
    return read


def read_node_table(path):
    try:
        points = node_table.read_points(path)
    except node_table.NodeTableError as e:
        raise ScanError(str(e)) from None
    except OSError as e:
        raise ScanError(e.strerror) from None
    mesh = meshio.Mesh(points, [])
    return scanned(mesh, positions(len(points)), "positions", "meshdup")


FORMATS = {
    "gmsh": Format("gmsh .msh", (".msh",), read_gmsh),
    "abaqus": Format("Abaqus/CalculiX .inp", (".inp",), read_abaqus),
    "nastran": Format("Nastran bulk data", (".bdf", ".nas", ".fem"), read_nastran),
    "vtk": Format("VTK legacy", (".vtk",), reader_by_position(meshio.vtk.read, "vtk")),
    "vtu": Format("VTK XML", (".vtu",), reader_by_position(meshio.vtu.read, "vtu")),
    "medit": Format("medit", (".mesh",), reader_by_position(meshio.medit.read, "medit")),
    "obj": Format("OBJ", (".obj",), reader_by_position(meshio.obj.read, "obj")),
    "off": Format("OFF", (".off",), reader_by_position(meshio.off.read, "off")),
    "ply": Format("PLY", (".ply",), reader_by_position(meshio.ply.read, "ply")),
    "meshdup": Format("meshdup's node table", (".dat",), read_node_table),
    "tecplot": Format("Tecplot", (".dat",), reader_by_position(meshio.tecplot.read, "tecplot")),
    "stl": Format("STL", (".stl",), refusal="STL has no shared nodes (each facet corner is its own "
                  "point), so every corner would coincide with its neighbours: nothing to check"),
}


def format_for(path):
    """The format named by the file's extension; .dat is meshdup's node table or else Tecplot."""
    extension = os.path.splitext(path)[1].lower()
    if extension == ".dat":
        return "meshdup" if node_table.looks_like_node_table(path) else "tecplot"
    for name, fmt in FORMATS.items():
        if extension in fmt.extensions:
            return name
    shown = f"extension '{extension}'" if extension else "no extension"
    raise ScanError(f"unknown format ({shown}): name one with --format")


def read_mesh(path, format_name=None):
    try:
        status = os.stat(path)
    except OSError as e:
        raise ScanError(e.strerror) from None
    if stat.S_ISDIR(status.st_mode):
        raise ScanError(os.strerror(errno.EISDIR))
    fmt = FORMATS[format_name or format_for(path)]
    if fmt.read is None:
        raise ScanError(fmt.refusal)
    if stat.S_ISREG(status.st_mode) and status.st_size == 0:
        raise ScanError("the file is empty")
    # meshio writes its warnings (a section not closed, cells it skips) on standard error, with
    # no file name: they are kept, to be written as this command's own lines.
    with contextlib.redirect_stderr(io.StringIO()) as notes:
        result = fmt.read(path)
    result.path = path
    result.notes = [" ".join(note.split()) for note in MESHIO_NOTE.split(notes.getvalue())
                    if note.strip()]
    return result


MESHIO_NOTE = re.compile(r"^(?:Warning|Error): ", re.MULTILINE)


def meshio_read(reader, source, format_name):
    """meshio's read, with its failures (of any type) as ScanError."""
    try:
        # numpy warns, and for now goes on with what it has, where text holds a value it cannot
        # take, as when a binary file is read as ASCII: an error here, never a partial read.
        with warnings.catch_warnings():
            warnings.simplefilter("error", DeprecationWarning)
            return reader(source)
    except OSError as e:
        raise ScanError(e.strerror or str(e)) from None
    except Exception as e:
        raise ScanError(f"not readable as {FORMATS[format_name].label} "
                        f"(meshio: {failure_reason(e)})") from None


def failure_reason(e):
    """meshio's message; the exception's type too where that is not meshio's own ReadError."""
    if isinstance(e, meshio.ReadError) and str(e):
        return str(e)
    return f"{type(e).__name__}: {e}" if str(e) else type(e).__name__


def scanned(mesh, ids, id_source, format_name, label=None):
    points = np.asarray(mesh.points, dtype=np.float64)
    if points.ndim != 2 or points.shape[1] not in (2, 3):
        raise ScanError(f"points of shape {points.shape}, not 2-D or 3-D")
    if points.shape[1] == 2:
        points = np.column_stack([points, np.zeros(len(points))])
    ids = np.asarray(ids, dtype=np.int64)
    if len(ids) != len(points):
        raise ScanError(f"{len(ids)} node IDs for {len(points)} points")
    return Scanned(np.ascontiguousarray(points), ids, id_source, format_name,
                   label or FORMATS[format_name].label, mesh)

"""Exodus II, MED and LZ4-compressed VTU: the fixtures' groups, the node numbers the files carry
or else positions, and the errors of files whose counts disagree or whose data is broken."""
import base64
import json
import struct
import sys

import numpy as np
import pytest

from test_formats import FILE_IDS, POSITIONS

FIXTURE_CASES = [
    # fixture              format    node_ids    groups
    ("two_boxes-lz4.vtu",  "vtu",    "position", POSITIONS),
    ("two_boxes.exo",      "exodus", "file",     FILE_IDS),
    ("two_boxes.med",      "med",    "file",     FILE_IDS),
]


@pytest.mark.parametrize("fixture, format_name, node_ids, groups", FIXTURE_CASES)
def test_fixture_groups(scan_here, fixture, format_name, node_ids, groups):
    out, err, status = scan_here("--json", fixture)
    report = json.loads(out)
    assert (err, status) == ("", 1)
    assert (report["format"], report["node_ids"], report["points"]) == (format_name, node_ids, 28)
    assert report["groups"] == groups


def test_report_names_the_numbers(scan_here):
    out, err, status = scan_here("two_boxes.exo", "two_boxes.med")
    assert (err, status) == ("", 1)
    assert "format: Exodus II; node IDs: the file's node numbers (node_num_map)\n" in out
    assert "format: MED; node IDs: the file's node numbers (NOE/NUM)\n" in out


@pytest.mark.parametrize("name", ["mesh.e", "mesh.ex2", "MESH.EXO"])
def test_exodus_extensions(scan_here, tmp_path, fixtures, name):
    (tmp_path / name).write_bytes((fixtures / "two_boxes.exo").read_bytes())
    out, err, status = scan_here("--json", name, cwd=tmp_path)
    assert (err, status, json.loads(out)["groups"]) == ("", 1, FILE_IDS)


# Three nodes, the first and the third at the same place.
XY = [[0.0, 1.0, 0.0], [0.5, 2.0, 0.5]]
XYZ = XY + [[3.0, 4.0, 3.0]]


def write_exodus(path, dimensions, variables):
    """An Exodus II file by hand: {name: size}, {name: (dimension names, type, values)}."""
    import netCDF4

    with netCDF4.Dataset(path, "w") as exodus:
        for name, size in dimensions.items():
            exodus.createDimension(name, size)
        for name, (named, kind, values) in variables.items():
            exodus.createVariable(name, kind, named)[:] = values


def write_med(path, coordinates=None, count=3, dimensions=3, numbers=None):
    """A MED file by hand: one mesh, one time step, its NOE/COO and NOE/NUM where given."""
    import h5py

    with h5py.File(path, "w") as med:
        mesh = med.create_group("ENS_MAA/mesh")
        mesh.attrs.create("ESP", dimensions)
        nodes = mesh.create_group("-0000000000000000001-0000000000000000001/NOE")
        if coordinates is not None:
            nodes.create_dataset("COO", data=np.asarray(coordinates, dtype=np.float64).ravel())
            nodes["COO"].attrs.create("NBR", count)
        if numbers is not None:
            nodes.create_dataset("NUM", data=np.asarray(numbers, dtype=np.int32))


def test_exodus_without_node_num_map_2d(scan_here, tmp_path):
    write_exodus(tmp_path / "mesh.exo", {"num_nodes": 3},
                 {"coordx": (("num_nodes",), "f8", XY[0]), "coordy": (("num_nodes",), "f8", XY[1])})
    out, err, status = scan_here("--json", "mesh.exo", cwd=tmp_path)
    report = json.loads(out)
    assert (err, status, report["node_ids"], report["groups"]) == ("", 1, "position", [[1, 3]])


def test_med_without_num(scan_here, tmp_path):
    write_med(tmp_path / "mesh.med", XYZ)
    out, err, status = scan_here("--json", "mesh.med", cwd=tmp_path)
    report = json.loads(out)
    assert (err, status, report["node_ids"], report["groups"]) == ("", 1, "position", [[1, 3]])


def test_med_node_numbers(scan_here, tmp_path):
    write_med(tmp_path / "mesh.med", XYZ, numbers=[10, 20, 30])
    out, err, status = scan_here("--json", "mesh.med", cwd=tmp_path)
    assert (err, status, json.loads(out)["groups"]) == ("", 1, [[10, 30]])


NODES = ("num_nodes",)
EXODUS_ERRORS = [
    # dimensions, variables, error
    ({"num_nodes": 3, "two": 2},
     {"coordx": (NODES, "f8", XY[0]), "coordy": (("two",), "f8", [0.0, 1.0])},
     "coordy holds 2 values, num_nodes states 3"),
    ({"num_nodes": 3, "num_dim": 2},
     {"coord": (("num_dim", "num_nodes"), "f8", XY),
      "node_num_map": (("num_dim",), "i4", [1, 2])},
     "node_num_map holds 2 values, num_nodes states 3"),
    ({"num_nodes": 3, "num_dim": 4},
     {"coord": (("num_dim", "num_nodes"), "f8", XY * 2)},
     "coord holds 4 x 3 values, not 1 to 3 x the 3 of num_nodes"),
    ({"num_nodes": 3}, {"coordx": (NODES, "f8", XY[0])},
     "no coordinates: neither coord nor coordx and coordy"),
    ({"num_points": 3}, {"coordx": (("num_points",), "f8", XY[0])},
     "no num_nodes dimension: not an Exodus II mesh"),
    ({"num_nodes": 3},
     {"coordx": (NODES, "f8", XY[0]), "coordy": (NODES, "f8", XY[1]),
      "node_num_map": (NODES, "f8", [1, 2, 3])},
     "node_num_map holds float64, not whole numbers"),
    ({"num_nodes": 3},
     {"coordx": (NODES, "f8", XY[0]), "coordy": (NODES, "f8", XY[1]),
      "node_num_map": (NODES, "i4", [7, 0, 8])},
     "node number 0 is not a positive whole number"),
]


@pytest.mark.parametrize("dimensions, variables, error", EXODUS_ERRORS)
def test_exodus_errors(scan_here, tmp_path, dimensions, variables, error):
    write_exodus(tmp_path / "mesh.exo", dimensions, variables)
    assert scan_here("mesh.exo", cwd=tmp_path) == ("", f"meshdup-scan: mesh.exo: {error}\n", 2)


MED_ERRORS = [
    # how the file is written, error
    (dict(coordinates=XYZ, count=4), "NOE/COO holds 9 values, NBR 4 x ESP 3 states 12"),
    (dict(coordinates=XYZ, dimensions=2), "NOE/COO holds 9 values, NBR 3 x ESP 2 states 6"),
    (dict(coordinates=XYZ, dimensions=4), "the mesh's ESP states 4 dimensions, not 1 to 3"),
    (dict(coordinates=XYZ, numbers=[1, 2]), "NOE/NUM holds 2 values, NBR 3 states 3"),
    (dict(numbers=[1, 2, 3]), "the mesh has no NOE/COO array"),
    (dict(coordinates=XYZ, numbers=[4, 9, 4]), "node number 4 is given twice"),
    (dict(coordinates=XYZ, numbers=[4, -9, 5]), "node number -9 is not a positive whole number"),
]


@pytest.mark.parametrize("written, error", MED_ERRORS)
def test_med_errors(scan_here, tmp_path, written, error):
    write_med(tmp_path / "mesh.med", **written)
    assert scan_here("mesh.med", cwd=tmp_path) == ("", f"meshdup-scan: mesh.med: {error}\n", 2)


def test_med_data_in_another_file_is_not_opened(scan_here, tmp_path):
    import h5py

    write_med(tmp_path / "mesh.med", numbers=[1, 2, 3])
    with h5py.File(tmp_path / "mesh.med", "a") as med:
        (mesh,) = med["ENS_MAA"].values()
        (step,) = mesh.values()
        step["NOE"]["COO"] = h5py.ExternalLink("other.med", "/COO")
    assert scan_here("mesh.med", cwd=tmp_path) == (
        "", "meshdup-scan: mesh.med: COO is stored in another file\n", 2)


@pytest.mark.parametrize("name, error", [
    ("mesh.exo", "not readable as netCDF (NetCDF: Unknown file format)"),
    ("mesh.med", "not readable as HDF5 (Unable to open file (file signature not found))"),
])
def test_not_the_container(scan_here, tmp_path, name, error):
    (tmp_path / name).write_text("not a mesh\n")
    assert scan_here(name, cwd=tmp_path) == ("", f"meshdup-scan: {name}: {error}\n", 2)


def lz4_vtu(block, stated):
    """A VTU of one piece of two points at the same place, its Points one LZ4 block that the
    header says gives stated bytes."""
    header = struct.pack("<4I", 1, stated, stated, len(block))
    text = (base64.b64encode(header) + base64.b64encode(block)).decode()
    return ('<VTKFile type="UnstructuredGrid" byte_order="LittleEndian" header_type="UInt32" '
            'compressor="vtkLZ4DataCompressor"><UnstructuredGrid><Piece NumberOfPoints="2" '
            'NumberOfCells="0"><Points><DataArray type="Float64" NumberOfComponents="3" '
            f'format="binary">{text}</DataArray></Points></Piece></UnstructuredGrid></VTKFile>\n')


def lz4_block(values):
    import lz4.block

    return lz4.block.compress(np.asarray(values, dtype="<f8").tobytes(), store_size=False)


TWO_POINTS = [0.5, 1.0, 2.0] * 2

LZ4_CASES = [
    # block, bytes the header states, error ("" when read)
    (lz4_block(TWO_POINTS), 48, ""),
    (b"\xff\xff\xff\xff", 48,
     "compressed block 1 is not LZ4 data that gives at most the 48 bytes its header states"),
    (lz4_block(TWO_POINTS), 40,
     "compressed block 1 is not LZ4 data that gives at most the 40 bytes its header states"),
    (lz4_block(TWO_POINTS), 64, "compressed block 1 gives 48 bytes, its header states 64"),
]


@pytest.mark.parametrize("block, stated, error", LZ4_CASES)
def test_lz4_blocks(scan_here, tmp_path, block, stated, error):
    (tmp_path / "mesh.vtu").write_text(lz4_vtu(block, stated))
    out, err, status = scan_here("--json", "mesh.vtu", cwd=tmp_path)
    if error:
        assert (out, err, status) == ("", f"meshdup-scan: mesh.vtu: DataArray '(unnamed)': "
                                      f"{error}\n", 2)
    else:
        assert (err, status, json.loads(out)["groups"]) == ("", 1, [[1, 2]])


@pytest.mark.parametrize("fixture, module", [
    ("two_boxes-lz4.vtu", "lz4"), ("two_boxes.exo", "netCDF4"), ("two_boxes.med", "h5py")])
def test_missing_package(scan_here, monkeypatch, fixture, module):
    for name in [name for name in sys.modules if name.partition(".")[0] == module] + [module]:
        monkeypatch.setitem(sys.modules, name, None)
    debian = {"lz4": "python3-lz4", "netCDF4": "python3-netcdf4", "h5py": "python3-h5py"}[module]
    assert scan_here(fixture) == (
        "", f"meshdup-scan: {fixture}: needs the Python package {module} (Debian: {debian})\n", 2)


def test_pvtu_fixture(scan_here):
    out, err, status = scan_here("--json", "two_boxes.pvtu")
    report = json.loads(out)
    assert (err, status, report["format"], report["points"]) == ("", 1, "pvtu", 28)
    assert report["groups"] == [["1:5", "2:1"], ["1:6", "2:2"], ["1:7", "2:3"], ["1:8", "2:4"],
                                ["1:10", "2:9"]]


def vtu_piece(points, ids=None, name="GlobalNodeIds"):
    """An ASCII .vtu of the points alone, with their global IDs where given."""
    flat = " ".join(map(repr, np.ravel(points).tolist()))
    point_data = "" if ids is None else (
        f'<PointData><DataArray type="Int64" Name="{name}" format="ascii">'
        f'{" ".join(map(str, ids))}</DataArray></PointData>')
    return ('<VTKFile type="UnstructuredGrid"><UnstructuredGrid>'
            f'<Piece NumberOfPoints="{len(points)}" NumberOfCells="0">{point_data}'
            f'<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">{flat}'
            '</DataArray></Points></Piece></UnstructuredGrid></VTKFile>\n')


def pvtu(*sources):
    pieces = "".join(f'<Piece Source="{source}"/>' for source in sources)
    return ('<VTKFile type="PUnstructuredGrid"><PUnstructuredGrid GhostLevel="0">'
            f'{pieces}</PUnstructuredGrid></VTKFile>\n')


A, B, C = [0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 0.0, 0.0]


@pytest.mark.parametrize("name", ["GlobalNodeIds", "GlobalIds"])
def test_pvtu_global_ids(scan_here, tmp_path, name):
    # Node 3 is written by both pieces, as a partition's boundary is: one node. Node 4 lies where
    # node 1 does: a finding. The pieces are found beside the .pvtu, not in the working folder.
    (tmp_path / "model/parts").mkdir(parents=True)
    (tmp_path / "model/parts/a.vtu").write_text(vtu_piece([A, B, C], [1, 2, 3], name))
    (tmp_path / "model/parts/b.vtu").write_text(vtu_piece([C, A], [3, 4], name))
    (tmp_path / "model/mesh.pvtu").write_text(pvtu("parts/a.vtu", "parts/b.vtu"))
    out, err, status = scan_here("--json", "model/mesh.pvtu", cwd=tmp_path)
    report = json.loads(out)
    assert (err, status, report["points"], report["groups"]) == ("", 1, 4, [[1, 4]])


PVTU_ERRORS = [
    # pieces {file: text}, sources, error
    ({"a.vtu": vtu_piece([A])}, ["a.vtu", "b.vtu"],
     "piece 2 (b.vtu): No such file or directory"),
    ({"a.vtu": vtu_piece([A]), "b.vtu": "<VTKFile"}, ["a.vtu", "b.vtu"],
     "piece 2 (b.vtu): not well-formed XML (unclosed token: line 1, column 0)"),
    ({"a.vtu": vtu_piece([A, B], [1, 2]), "b.vtu": vtu_piece([C], [2])}, ["a.vtu", "b.vtu"],
     "global node ID 2 is at two places: 1.0 0.0 0.0 and 2.0 0.0 0.0"),
    ({"a.vtu": vtu_piece([A], [1]), "b.vtu": vtu_piece([B])}, ["a.vtu", "b.vtu"],
     "piece 2 has no GlobalNodeIds or GlobalIds array, which another has"),
    ({"a.vtu": vtu_piece([A, B], [1])}, ["a.vtu"],
     "piece 1 (a.vtu): Piece 1: NumberOfPoints=\"2\" but GlobalNodeIds holds 1"),
    ({"a.vtu": vtu_piece([A], [2 ** 63]).replace("Int64", "UInt64")}, ["a.vtu"],
     "piece 1 (a.vtu): Piece 1: GlobalNodeIds 9223372036854775808 is beyond the IDs read here "
     "(2^63 - 1)"),
    ({}, [], "no Piece: no points to check"),
    ({}, [""], "Piece 1 names no Source file"),
]


@pytest.mark.parametrize("pieces, sources, error", PVTU_ERRORS)
def test_pvtu_errors(scan_here, tmp_path, pieces, sources, error):
    for name, text in pieces.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "mesh.pvtu").write_text(pvtu(*sources))
    assert scan_here("mesh.pvtu", cwd=tmp_path) == ("", f"meshdup-scan: mesh.pvtu: {error}\n", 2)

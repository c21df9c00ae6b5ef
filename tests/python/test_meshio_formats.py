"""VTK XML, Tecplot and OBJ: the formats whose points meshdup-scan reads itself, checking every
count and number the file states, where meshio read broken files wrongly or never finished."""
import base64
import json
import os
import socket
import struct
import subprocess
import zlib

import numpy as np
import pytest
from conftest import scan_command

# Points 2 and 3 coincide.
POINTS = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
GROUPS = [[2, 3]]


def encoded(values, dtype, compressed):
    """A VTU array's bytes: its byte count, then its data; or zlib's header, then one block."""
    data = np.asarray(values, dtype).tobytes()
    if not compressed:
        return struct.pack("<I", len(data)) + data, b""
    block = zlib.compress(data)
    return struct.pack("<IIII", 1, len(data), len(data), len(block)), block


def vtu(points=POINTS, layout="binary", compressed=False):
    """A VTU file of the points and one polyvertex cell, its arrays in the given layout: ascii,
    binary (inline base64), base64 or raw (appended)."""
    arrays = [("Points", "Float64", "<f8", 3, np.ravel(points)),
              ("connectivity", "Int32", "<i4", 1, range(len(points))),
              ("offsets", "Int32", "<i4", 1, [len(points)]),
              ("types", "UInt8", "u1", 1, [2])]
    appended, elements = b"", {}
    for name, kind, dtype, components, values in arrays:
        head, block = encoded(values, dtype, compressed)
        text = base64.b64encode(head) + (base64.b64encode(block) if block else b"")
        start = b'<DataArray type="%s" Name="%s" NumberOfComponents="%d" ' % (
            kind.encode(), name.encode(), components)
        if layout == "ascii":
            numbers = " ".join(map(repr, np.asarray(values, dtype).tolist())).encode()
            elements[name] = start + b'format="ascii">' + numbers + b"</DataArray>"
        elif layout == "binary":
            elements[name] = start + b'format="binary">' + text + b"</DataArray>"
        else:
            elements[name] = start + b'format="appended" offset="%d"/>' % len(appended)
            appended += text if layout == "base64" else head + block
    compressor = b' compressor="vtkZLibDataCompressor"' if compressed else b""
    xml = (b'<?xml version="1.0"?>\n<VTKFile type="UnstructuredGrid" version="0.1" '
           b'byte_order="LittleEndian"%s>\n<UnstructuredGrid>\n'
           b'<Piece NumberOfPoints="%d" NumberOfCells="1">\n<Points>\n%s\n</Points>\n'
           b"<Cells>\n%s\n</Cells>\n</Piece>\n</UnstructuredGrid>\n" % (
               compressor, len(points), elements["Points"],
               b"\n".join(elements[name] for name, *_ in arrays[1:])))
    if appended:
        xml += b'<AppendedData encoding="%s">\n_%s\n</AppendedData>\n' % (
            b"base64" if layout == "base64" else b"raw", appended)
    return xml + b"</VTKFile>\n"


def tecplot(packing="POINT", nodes=4, values=None, header=""):
    """A Tecplot file of the points, one tetrahedron, in POINT or BLOCK packing."""
    if values is None:
        points = np.array(POINTS)
        values = points if packing == "POINT" else points.T
        values = "\n".join(" ".join(map(repr, row)) for row in values.tolist())
    return (f'TITLE = "t"\nVARIABLES = "X", "Y", "Z"\nZONE NODES = {nodes}, ELEMENTS = 1, '
            f"DATAPACKING = {packing}, ZONETYPE = FETETRAHEDRON{header}\n{values}\n1 2 3 4\n")


OBJ = "# four points\n" + "".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in POINTS) + "f 1 2 4\n"

# Every layout of every format reads the same four points.
GOOD_CASES = [
    ("ascii.vtu", vtu(layout="ascii")),
    ("binary.vtu", vtu(layout="binary")),
    ("binary-zlib.vtu", vtu(layout="binary", compressed=True)),
    ("base64.vtu", vtu(layout="base64")),
    ("base64-zlib.vtu", vtu(layout="base64", compressed=True)),
    ("raw.vtu", vtu(layout="raw")),
    ("raw-zlib.vtu", vtu(layout="raw", compressed=True)),
    ("point.dat", tecplot("POINT").encode()),
    ("block.dat", tecplot("BLOCK").encode()),
    ("block-wrapped.dat",
     tecplot("BLOCK", values="0.0 1.0 1.0 0.0\n0.0 0.0 0.0 1.0 0.0\n0.0 0.0 0.0").encode()),
    ("fepoint.dat", tecplot().replace("DATAPACKING = POINT, ZONETYPE", "F=FEPOINT, ET").encode()),
    ("mesh.obj", OBJ.encode()),
]


@pytest.mark.parametrize("name, data", GOOD_CASES, ids=[case[0] for case in GOOD_CASES])
def test_every_layout_reads_the_points(scan_here, tmp_path, name, data):
    (tmp_path / name).write_bytes(data)
    out, err, status = scan_here("--json", name, cwd=tmp_path)
    assert (err, status, json.loads(out)["points"], json.loads(out)["groups"]) == (
        "", 1, 4, GROUPS)


def replaced(data, old, new, count=1):
    assert old in data
    return data.replace(old, new, count)


BINARY = vtu(layout="binary")
BASE64 = vtu(layout="base64")
BASE64_ZLIB = vtu(layout="base64", compressed=True)
RAW = vtu(layout="raw")
RAW_ZLIB = vtu(layout="raw", compressed=True)
ASCII = vtu(layout="ascii")
POINTS_BASE64 = base64.b64encode(encoded(np.ravel(POINTS), "<f8", False)[0])

# Broken files, and the one line that names what is wrong with each.
BAD_FILE_CASES = [
    # what, file, data, message after "meshdup-scan: "
    ("an invalid base64 character, appended", "a.vtu", replaced(BASE64, b"AAAA", b"AA#A"),
     "a.vtu: DataArray 'Points': invalid base64 character '#'"),
    ("an invalid base64 character, inline", "a.vtu",
     replaced(BINARY, POINTS_BASE64[:8], POINTS_BASE64[:4] + b"*" + POINTS_BASE64[5:8]),
     "a.vtu: DataArray 'Points': invalid base64 character '*'"),
    ("base64 cut short", "a.vtu", replaced(BINARY, POINTS_BASE64, POINTS_BASE64[:-2]),
     "a.vtu: DataArray 'Points': base64 data cut short or padded within a group of four "
     "characters"),
    ("fewer points than NumberOfPoints", "a.vtu",
     replaced(BASE64, b'NumberOfPoints="4"', b'NumberOfPoints="5"'),
     "a.vtu: Piece 1: NumberOfPoints=\"5\" needs 15 values in Points, which hold 12"),
    ("more ASCII values than NumberOfPoints", "a.vtu",
     replaced(ASCII, b'NumberOfPoints="4"', b'NumberOfPoints="3"'),
     "a.vtu: Piece 1: NumberOfPoints=\"3\" needs 9 values in Points, which hold 12"),
    ("a byte count beyond the data", "a.vtu",
     replaced(RAW, b"\x60\x00\x00\x00", b"\x68\x00\x00\x00"),
     "a.vtu: DataArray 'Points': its header states 104 bytes, its data holds 96"),
    ("a byte count short of the data", "a.vtu",
     replaced(BINARY, POINTS_BASE64,
              base64.b64encode(struct.pack("<I", 88) + np.array(POINTS, "<f8").tobytes())),
     "a.vtu: DataArray 'Points': its header states 88 bytes, its data holds 96"),
    ("a compressed block of the wrong size", "a.vtu",
     replaced(RAW_ZLIB, struct.pack("<III", 1, 96, 96), struct.pack("<III", 1, 64, 64)),
     "a.vtu: DataArray 'Points': compressed block 1 gives more than the 64 bytes its header "
     "states"),
    ("a compressed block short of its size", "a.vtu",
     replaced(RAW_ZLIB, struct.pack("<III", 1, 96, 96), struct.pack("<III", 1, 128, 128)),
     "a.vtu: DataArray 'Points': compressed block 1 gives 96 bytes, its header states 128"),
    ("a compressed block that is not zlib", "a.vtu", replaced(RAW_ZLIB, b"\x78\x9c", b"\x00\x00"),
     "a.vtu: DataArray 'Points': compressed block 1 does not decompress (Error -3 while "
     "decompressing data: unknown compression method)"),
    ("more compressed blocks than bytes", "a.vtu",
     replaced(RAW_ZLIB, struct.pack("<III", 1, 96, 96), struct.pack("<III", 10**9, 96, 96)),
     "a.vtu: DataArray 'Points': its header states 1000000000 compressed blocks, more than its "
     "34 bytes could hold"),
    ("an ASCII value '1e'", "a.vtu", replaced(ASCII, b" 1.0 ", b" 1e "),
     "a.vtu: DataArray 'Points': '1e' is not a number"),
    ("an ASCII value '0x10'", "a.vtu", replaced(ASCII, b" 1.0 ", b" 0x10 "),
     "a.vtu: DataArray 'Points': '0x10' is not a number"),
    ("not XML", "a.vtu", b"<VTKFile>\n<Piece>\n</VTKFile>\n",
     "a.vtu: not well-formed XML (mismatched tag: line 3, column 2)"),
    ("a grid of another type", "a.vtu", replaced(BINARY, b'"UnstructuredGrid"', b'"PolyData"'),
     "a.vtu: a VTKFile of type UnstructuredGrid expected, found <VTKFile> of type 'PolyData'"),

    ("POINT: fewer nodes than NODES", "t.dat", tecplot("POINT", nodes=5).encode(),
     "t.dat: the zone states 5 nodes and 1 elements: 15 values of 3 variables and 4 element "
     "nodes, 19 numbers in all; its data holds 16"),
    ("BLOCK: fewer nodes than NODES", "t.dat", tecplot("BLOCK", nodes=5).encode(),
     "t.dat: the zone states 5 nodes and 1 elements: 15 values of 3 variables and 4 element "
     "nodes, 19 numbers in all; its data holds 16"),
    ("F=FEPOINT and N=: fewer nodes", "t.dat",
     tecplot(nodes=5).replace("NODES", "N")
     .replace("DATAPACKING = POINT, ZONETYPE", "F=FEPOINT, ET").encode(),
     "t.dat: the zone states 5 nodes and 1 elements: 15 values of 3 variables and 4 element "
     "nodes, 19 numbers in all; its data holds 16"),
    ("no values at all", "t.dat", tecplot(values="").replace("1 2 3 4\n", "").encode(),
     "t.dat: the zone states 4 nodes and 1 elements: 12 values of 3 variables and 4 element "
     "nodes, 16 numbers in all; its data holds 0"),
    ("more values than NODES", "t.dat", tecplot(nodes=3).encode(),
     "t.dat: the zone states 3 nodes and 1 elements: 9 values of 3 variables and 4 element "
     "nodes, 13 numbers in all; its data holds 16"),
    ("a second zone", "t.dat", (tecplot() + "ZONE N = 1, E = 0, F=FEPOINT, ET=TRIANGLE\n1 2 3\n")
     .encode(), "t.dat:9: a second zone: meshio reads only the first, so this file cannot be "
     "checked whole"),
    ("a value '1e'", "t.dat", tecplot().replace("1.0", "1e", 1).encode(),
     "t.dat:5: '1e' is not a number"),
    ("a value '1.O'", "t.dat", tecplot().replace("1.0", "1.O", 1).encode(),
     "t.dat:5: '1.O' is not a number"),
    ("a value '1.5.5'", "t.dat", tecplot("BLOCK").replace("1.0", "1.5.5", 1).encode(),
     "t.dat:4: '1.5.5' is not a number"),
    ("a value '1_0'", "t.dat", tecplot().replace("1.0", "1_0", 1).encode(),
     "t.dat:5: '1_0' is not a number"),
    ("an element node beyond NODES", "t.dat", tecplot().replace("1 2 3 4", "1 2 3 5").encode(),
     "t.dat:8: element node '5' is not a node from 1 to 4"),
    ("an element node '2.0'", "t.dat", tecplot().replace("1 2 3 4", "1 2.0 3 4").encode(),
     "t.dat:8: '2.0' is not a whole number"),
    ("no ZONE", "t.dat", b'VARIABLES = "X", "Y"\n', "t.dat: no ZONE: no points to check"),
    ("an ordered zone", "t.dat", b'VARIABLES = "X", "Y"\nZONE I=2\n0 0\n1 1\n',
     "t.dat:2: an ordered zone (I, J, K): only finite-element zones are read"),
    ("no packing", "t.dat", b'VARIABLES = "X", "Y"\nZONE N=1, E=0\n0 0\n',
     "t.dat:2: ZONE gives no packing: DATAPACKING = POINT or BLOCK, or F = FEPOINT or FEBLOCK"),
    ("no X", "t.dat", b'VARIABLES = "Y", "Z"\nZONE N=1, E=0, F=FEPOINT, ET=TRIANGLE\n0 0\n',
     "t.dat: VARIABLES names no X and Y"),

    ("an OBJ vertex '1e'", "m.obj", OBJ.replace("v 1.0", "v 1e", 1).encode(),
     "m.obj:3: '1e' is not a number"),
    ("an OBJ vertex '0x10'", "m.obj", OBJ.replace("v 1.0", "v 0x10", 1).encode(),
     "m.obj:3: '0x10' is not a number"),
    ("an OBJ vertex '1.5.5'", "m.obj", OBJ.replace("v 1.0", "v 1.5.5", 1).encode(),
     "m.obj:3: '1.5.5' is not a number"),
    ("an OBJ vertex of two values", "m.obj", OBJ.replace(" 0.0\n", "\n", 1).encode(),
     "m.obj:2: a vertex (v) needs x y z, this one has 2 values"),
]


@pytest.mark.parametrize("what, name, data, message", BAD_FILE_CASES,
                         ids=[case[0] for case in BAD_FILE_CASES])
def test_a_broken_file_is_one_line_naming_the_fault(scan_here, tmp_path, what, name, data,
                                                    message):
    (tmp_path / name).write_bytes(data)
    assert scan_here(name, cwd=tmp_path) == ("", f"meshdup-scan: {message}\n", 2)


@pytest.mark.parametrize("name", ["fifo.vtu", "fifo.dat", "fifo.obj", "fifo.vtk"])
def test_a_fifo_with_no_writer_is_an_error_not_a_wait(scan, tmp_path, name):
    os.mkfifo(tmp_path / name)
    assert scan(name, cwd=tmp_path, timeout=60) == (
        "", f"meshdup-scan: {name}: it gives nothing to read: no writer, or one that wrote "
        "nothing\n", 2)


def test_a_fifo_whose_writer_keeps_silent_is_an_error(tmp_path):
    os.mkfifo(tmp_path / "silent.vtu")
    with subprocess.Popen([str(scan_command()), "silent.vtu"], cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as run:
        # Opened once the command has opened it to read; held open, and never written.
        with open(tmp_path / "silent.vtu", "wb"):
            out, err = run.communicate(timeout=60)
    assert (out, err, run.returncode) == (
        b"", b"meshdup-scan: silent.vtu: its writer gives nothing to read\n", 2)


@pytest.mark.parametrize("name, data", [("piped.vtu", BASE64), ("piped.dat", tecplot().encode()),
                                        ("piped.obj", OBJ.encode())])
def test_a_fifo_is_read_for_what_its_writer_gives(tmp_path, name, data):
    os.mkfifo(tmp_path / name)
    with subprocess.Popen([str(scan_command()), "--json", "--vtu", "cells.vtu", name],
                          cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as run:
        with open(tmp_path / name, "wb") as writer:
            writer.write(data)
        out, err = run.communicate(timeout=60)
    assert (err, run.returncode, json.loads(out)["groups"]) == (b"", 1, GROUPS)
    import meshio
    assert [block.type for block in meshio.read(tmp_path / "cells.vtu").cells] == [
        "vertex" if name.endswith(".vtu") else "tetra" if name.endswith(".dat") else "triangle"]


def unopenable(path):
    """A file that stat() finds and open() refuses, even to root: a UNIX socket."""
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    return listener


def test_a_file_that_cannot_be_opened_is_named_and_the_run_goes_on(scan, fixtures, tmp_path):
    (tmp_path / "ok.inp").write_bytes((fixtures / "box.inp").read_bytes())
    with unopenable(tmp_path / "locked.dat"):
        out, err, status = scan("locked.dat", "ok.inp", cwd=tmp_path)
    assert (out.splitlines()[0], err, status) == (
        "file: ok.inp", "meshdup-scan: locked.dat: No such device or address\n", 2)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file of mode 000")
def test_a_file_of_mode_000_is_named_and_the_run_goes_on(scan, fixtures, tmp_path):
    (tmp_path / "ok.inp").write_bytes((fixtures / "box.inp").read_bytes())
    (tmp_path / "locked.dat").write_bytes(tecplot().encode())
    (tmp_path / "locked.dat").chmod(0)
    out, err, status = scan("locked.dat", "ok.inp", cwd=tmp_path)
    assert (out.splitlines()[0], err, status) == (
        "file: ok.inp", "meshdup-scan: locked.dat: Permission denied\n", 2)


def test_an_error_text_is_one_line(scan_here):
    from meshdup_scan.meshes import ScanError
    assert str(ScanError("meshio:\n  line 2\tof its text ")) == "meshio: line 2 of its text"


# Points 1 and 4 made NaN or infinite: only 2 and 3 are left to coincide.
NOT_FINITE = [[np.nan, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, -np.inf, 0.0]]
NOT_FINITE_CASES = [
    ("1e400 in ASCII", "a.vtu",
     replaced(replaced(ASCII, b">0.0 ", b">nan "), b" 1.0 0.0</DataArray>",
              b" 1e400 0.0</DataArray>")),
    ("NaN and -inf in binary", "b.vtu", vtu(NOT_FINITE, "raw")),
    ("nan and -infinity in Tecplot", "t.dat",
     tecplot(values="NaN 0.0 0.0\n1.0 0.0 0.0\n1.0 0.0 0.0\n0.0 -Infinity 0.0").encode()),
    ("1e400 and -inf in OBJ", "m.obj", OBJ.replace("v 0.0 0.0 0.0", "v 1e400 0.0 0.0")
     .replace("v 0.0 1.0", "v 0.0 -inf").encode()),
]


@pytest.mark.parametrize("what, name, data", NOT_FINITE_CASES,
                         ids=[case[0] for case in NOT_FINITE_CASES])
def test_nodes_left_out_for_nan_or_infinite_coordinates_are_reported(scan_here, tmp_path, what,
                                                                     name, data):
    (tmp_path / name).write_bytes(data)
    text = scan_here(name, cwd=tmp_path)
    report = scan_here("--json", name, cwd=tmp_path)
    assert text[1:] == report[1:] == ("", 1)
    assert text[0].splitlines()[2:4] == [
        "points: 4", "left out: 2 nodes with NaN or infinite coordinates, which coincide with "
        "nothing"]
    assert (json.loads(report[0])["left_out"], json.loads(report[0])["groups"]) == (2, GROUPS)

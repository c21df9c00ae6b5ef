"""Every format read from gmsh's fixtures: the groups in the file's own node IDs where it has
them, else in 1-based positions."""
import json

import pytest

# two_boxes.geo: the face x = 1 of the two cubes, meshed twice. gmsh's .msh 4.1, .inp and .bdf keep
# the node tags of the mesh, which skip 17-24 (the unsaved third cube): IDs that are not 1..n.
FILE_IDS = [[5, 9], [6, 10], [7, 11], [8, 12], [26, 31]]
# The same places as positions; gmsh renumbers the nodes 1..n when it writes .msh 2.2.
POSITIONS = [[5, 9], [6, 10], [7, 11], [8, 12], [18, 23]]

FORMAT_CASES = [
    # fixture                    format     node_ids    groups
    ("two_boxes-41.msh",         "gmsh",    "file",     FILE_IDS),
    ("two_boxes-41-binary.msh",  "gmsh",    "file",     FILE_IDS),
    ("two_boxes-22.msh",         "gmsh",    "file",     POSITIONS),
    ("two_boxes-22-binary.msh",  "gmsh",    "file",     POSITIONS),
    ("two_boxes.inp",            "abaqus",  "file",     FILE_IDS),
    ("two_boxes.bdf",            "nastran", "file",     FILE_IDS),
    ("two_boxes.vtk",            "vtk",     "position", POSITIONS),
    ("two_boxes.vtu",            "vtu",     "position", POSITIONS),
    ("two_boxes.mesh",           "medit",   "position", POSITIONS),
    ("two_boxes.obj",            "obj",     "position", POSITIONS),
    ("two_boxes.off",            "off",     "position", POSITIONS),
    ("two_boxes.ply",            "ply",     "position", POSITIONS),
    ("two_boxes.dat",            "meshdup", "position", POSITIONS),
    ("box-41.msh",               "gmsh",    "file",     []),
    ("box-41-binary.msh",        "gmsh",    "file",     []),
    ("box-22.msh",               "gmsh",    "file",     []),
    ("box-22-binary.msh",        "gmsh",    "file",     []),
    ("box.inp",                  "abaqus",  "file",     []),
    ("box.bdf",                  "nastran", "file",     []),
    ("box.vtk",                  "vtk",     "position", []),
    ("box.vtu",                  "vtu",     "position", []),
    ("box.mesh",                 "medit",   "position", []),
    ("box.obj",                  "obj",     "position", []),
    ("box.off",                  "off",     "position", []),
    ("box.ply",                  "ply",     "position", []),
    ("box.dat",                  "meshdup", "position", []),
]


@pytest.mark.parametrize("fixture, format_name, node_ids, groups", FORMAT_CASES)
def test_groups_in_node_ids(scan_here, fixture, format_name, node_ids, groups):
    out, err, status = scan_here("--json", fixture)
    report = json.loads(out)
    assert (err, status) == ("", 1 if groups else 0)
    assert (report["format"], report["node_ids"]) == (format_name, node_ids)
    assert report["points"] == (28 if fixture.startswith("two_boxes") else 14)
    assert report["groups"] == groups
    assert report["pairs"] == groups  # each place holds two nodes


# Each way a file can name its format reads the same nodes.
NAMING_CASES = [
    # file name          how its format is named
    ("mesh.nas",         []),
    ("mesh.fem",         []),
    ("MESH.BDF",         []),
    ("mesh.txt",         ["--format", "nastran"]),
]


@pytest.mark.parametrize("name, options", NAMING_CASES)
def test_format_from_extension_or_option(scan_here, tmp_path, fixtures, name, options):
    (tmp_path / name).write_bytes((fixtures / "two_boxes.bdf").read_bytes())
    out, err, status = scan_here("--json", *options, name, cwd=tmp_path)
    assert (err, status, json.loads(out)["groups"]) == ("", 1, FILE_IDS)


def test_bulk_data_with_begin_bulk(scan_here, tmp_path, fixtures):
    # gmsh's .bdf has no BEGIN BULK line; a file with one, as Nastran itself wants, reads the same.
    bulk = (fixtures / "two_boxes.bdf").read_text()
    (tmp_path / "mesh.bdf").write_text(f"SOL 101\nCEND\nBEGIN BULK\n{bulk}")
    out, err, status = scan_here("--json", "mesh.bdf", cwd=tmp_path)
    assert (err, status, json.loads(out)["groups"]) == ("", 1, FILE_IDS)


def test_tecplot_dat_is_not_a_node_table(scan_here, tmp_path, fixtures):
    import meshio

    mesh = meshio.vtk.read(fixtures / "two_boxes.vtk")
    tetrahedra = meshio.Mesh(mesh.points, [c for c in mesh.cells if c.type == "tetra"])
    meshio.tecplot.write(tmp_path / "mesh.dat", tetrahedra)
    out, err, status = scan_here("--json", "mesh.dat", cwd=tmp_path)
    report = json.loads(out)
    assert (err, status, report["format"], report["groups"]) == ("", 1, "tecplot", POSITIONS)

"""meshdup.read_mesh: the readers' mesh as numpy arrays, and their errors as MeshReadError."""
import meshdup
import numpy as np
import pytest

INSTANCES = """\
*PART, NAME=P
*NODE
1, 0, 0, 0
2, 1, 0, 0
*ELEMENT, TYPE=T2D2
7, 1, 2
*END PART
*ASSEMBLY, NAME=A
*INSTANCE, NAME=LEFT, PART=P
*END INSTANCE
*INSTANCE, NAME=RIGHT, PART=P
1, 0, 0
*END INSTANCE
*END ASSEMBLY
"""


def test_the_arrays_of_a_gmsh_file(fixtures):
    mesh = meshdup.read_mesh(fixtures / "two_boxes-41.msh", "gmsh")
    assert mesh.label == "gmsh .msh 4.1 ASCII"
    assert (mesh.points.shape, mesh.points.dtype) == ((28, 3), np.float64)
    assert mesh.ids.dtype == np.uint64 and mesh.scopes is None
    assert mesh.node_names([4, 8]) == [5, 9]
    elements = mesh.elements
    assert len(elements.starts) == len(elements.ids) + 1
    assert elements.nodes.max() < len(mesh.points)
    assert meshdup.groups(mesh.points)[0].tolist() == [4, 8]


def test_the_arrays_of_an_lsdyna_deck(fixtures):
    mesh = meshdup.read_mesh(fixtures / "two_boxes.k", "lsdyna")
    assert mesh.label == "LS-DYNA keyword"
    assert mesh.points.shape == (28, 3) and mesh.scopes is None
    assert mesh.elements.group_names == ["skin", "boxes"]
    assert meshdup.groups(mesh.points)[0].tolist() == [4, 8]


def test_instances_name_their_nodes(tmp_path):
    (tmp_path / "deck.inp").write_text(INSTANCES)
    mesh = meshdup.read_mesh(tmp_path / "deck.inp", "abaqus")
    assert mesh.node_names(np.arange(4)) == ["LEFT.1", "LEFT.2", "RIGHT.1", "RIGHT.2"]
    assert mesh.points.tolist() == [[0, 0, 0], [1, 0, 0], [1, 0, 0], [2, 0, 0]]
    assert [mesh.elements.group_names[g] for g in mesh.elements.groups] == ["LEFT", "RIGHT"]
    assert [g.tolist() for g in meshdup.groups(mesh.points)] == [[1, 2]]


@pytest.mark.parametrize("text, format_name, message", [
    ("*NODE\n1, 0, 0, 0\n1, 1, 1, 1\n", "abaqus", "deck:3: "),
    ("", "nastran", "deck: "),
    ("*NODE\n1,0,0,0\n*NODE_MERGE\n", "lsdyna", "deck:3: "),
])
def test_a_file_that_cannot_be_read_is_one_line(tmp_path, text, format_name, message):
    (tmp_path / "deck").write_text(text)
    with pytest.raises(meshdup.MeshReadError) as raised:
        meshdup.read_mesh(tmp_path / "deck", format_name)
    assert str(raised.value).startswith(str(tmp_path / message))
    assert "\n" not in str(raised.value)
    assert isinstance(raised.value, ValueError)


def test_only_the_formats_read_natively(tmp_path):
    with pytest.raises(ValueError, match="format must be one of abaqus, .*, vtk, not 'vtu'"):
        meshdup.read_mesh(tmp_path / "mesh.vtu", "vtu")

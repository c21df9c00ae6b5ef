// The formats read natively, each by its own reader over the same Mesh.
#pragma once

#include <string>

#include "mesh.h"

namespace meshfile {

struct ReadOptions {
    // Without elements, their data is skipped unread: a node check needs the nodes alone, and a
    // mesh may hold several times as many elements as nodes.
    bool elements = true;
};

Mesh read_abaqus(const std::string& path, const ReadOptions& options = {});  // Abaqus/CalculiX .inp
Mesh read_nastran(const std::string& path, const ReadOptions& options = {});  // .bdf .nas .fem
Mesh read_gmsh(const std::string& path, const ReadOptions& options = {});    // gmsh .msh 2.2 and 4.1
Mesh read_lsdyna(const std::string& path, const ReadOptions& options = {});  // LS-DYNA .k .key .dyn
Mesh read_ansys(const std::string& path, const ReadOptions& options = {});   // ANSYS CDWRITE .cdb
Mesh read_unv(const std::string& path, const ReadOptions& options = {});     // I-DEAS universal .unv
// Formats without node IDs: their nodes are numbered by position, from 1.
Mesh read_off(const std::string& path, const ReadOptions& options = {});     // OFF, ASCII
Mesh read_ply(const std::string& path, const ReadOptions& options = {});     // PLY, ASCII and binary
Mesh read_medit(const std::string& path, const ReadOptions& options = {});   // medit .mesh, ASCII
Mesh read_vtk(const std::string& path, const ReadOptions& options = {});     // VTK legacy .vtk

// The reader of a format by its name ("abaqus", "nastran", "gmsh", "lsdyna", "ansys", "unv",
// "off", "ply", "medit", "vtk"); ReadError for another.
Mesh read_mesh(const std::string& path, const std::string& format, const ReadOptions& options = {});

}  // namespace meshfile

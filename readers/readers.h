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

// The reader of a format by its name ("abaqus", "nastran", "gmsh", "lsdyna"); ReadError for another.
Mesh read_mesh(const std::string& path, const std::string& format, const ReadOptions& options = {});

}  // namespace meshfile

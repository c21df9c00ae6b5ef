#include "readers.h"

namespace meshfile {

Mesh read_mesh(const std::string& path, const std::string& format, const ReadOptions& options) {
    if (format == "abaqus") return read_abaqus(path, options);
    if (format == "nastran") return read_nastran(path, options);
    if (format == "gmsh") return read_gmsh(path, options);
    if (format == "lsdyna") return read_lsdyna(path, options);
    if (format == "ansys") return read_ansys(path, options);
    if (format == "unv") return read_unv(path, options);
    if (format == "off") return read_off(path, options);
    if (format == "ply") return read_ply(path, options);
    if (format == "medit") return read_medit(path, options);
    if (format == "vtk") return read_vtk(path, options);
    throw ReadError(path + ": no native reader for the format " + format);
}

}  // namespace meshfile

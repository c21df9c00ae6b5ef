// Mutated decks: whatever a file holds, a reader either reads it or refuses it with one line
// that names the file, and never crashes, hangs or reads out of bounds; and it reads the same
// nodes whether it reads the elements or skips them (this test runs under
// AddressSanitizer in make test's second build, and ctest's time limit catches a hang).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reader_support.h"
#include "readers.h"

namespace {

struct Seed {
    const char* fixture;
    const char* format;
};

// gmsh's own files in every .msh variant, its .inp, .bdf, .mesh and .vtk, and meshio's .off and .ply.
const Seed kSeeds[] = {
    {"two_boxes.inp", "abaqus"},         {"two_boxes.bdf", "nastran"},
    {"box.cdb", "ansys"},  // written by hand: ANSYS has no free writer
    {"two_boxes.unv", "unv"},
    {"two_boxes-22.msh", "gmsh"},        {"two_boxes-22-binary.msh", "gmsh"},
    {"two_boxes-41.msh", "gmsh"},        {"two_boxes-41-binary.msh", "gmsh"},
    {"two_boxes.off", "off"},            {"two_boxes.ply", "ply"},
    {"two_boxes.mesh", "medit"},         {"two_boxes.vtk", "vtk"},
    {"two_boxes.k", "lsdyna"},  // written by hand: LS-DYNA has no free writer
};

// Texts that mean something to one reader or another, put in at random places.
const char* const kTokens[] = {
    "\n", ",", "*", "**", "$", "+", "-", ".", "e", "D", "\t", " ", "\r\n", "0", "9",
    "18446744073709551616", "4294967296", "-1", "1e400", "3.5", "*NODE\n", "*ELEMENT, TYPE=C3D4\n",
    "*INCLUDE, INPUT=x.inp\n", "*NODE, SYSTEM=C\n", "*SYSTEM\n", "GRID", "GRID*", "CORD2R",
    "NBLOCK,6,SOLID\n", "EBLOCK,19,SOLID\n", "(3i9,6e21.13e3)\n", "(19i9)\n", "N,R5.3,LOC,-1,\n", "        ",
    "    -1\n", "  2411\n", "  2412\n", "  2420\n", "D+00", "1.0000000000000000D+00",
    "INCLUDE 'x'\n", "$Nodes\n", "$EndNodes\n", "$Elements\n", "$EndElements\n", "$Entities\n",
    "1 2 3 4\n", "\xff\xff\xff\xff\xff\xff\xff\xff", "#", "OFF\n", "COFF", "4OFF",
    "end_header\n", "element vertex 3\n", "property list uchar int vertex_indices\n", "property float x\n",
    "Vertices\n", "Triangles\n", "End\n", "POINTS 3 float\n", "CELLS 2 8\n", "CELL_TYPES 2\n",
    "*NODE +\n", "*NODE %\n", "*ELEMENT_SHELL_THICKNESS\n", "*PART\n", "*INCLUDE\nx.k\n", "*END\n", " +\n",
};

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One of a few kinds of damage, at a random place: bytes flipped, cut out, repeated, a token put
// in, or the file cut short.
std::string mutated(std::string text, std::mt19937_64& random) {
    const auto at = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size)(random);
    };
    const int edits = 1 + static_cast<int>(at(3));
    for (int edit = 0; edit < edits && !text.empty(); ++edit) {
        const std::size_t where = at(text.size() - 1);
        switch (at(4)) {
            case 0: text[where] = static_cast<char>(at(255)); break;
            case 1: text.erase(where, 1 + at(40)); break;
            case 2: text.insert(where, text.substr(where, 1 + at(200))); break;
            case 3: text.insert(where, kTokens[at(std::size(kTokens) - 1)]); break;
            default: text.resize(where); break;
        }
    }
    return text;
}

// The mesh read, checked whole; or nothing, where it is refused in one line that names the file.
std::optional<meshfile::Mesh> read_or_refuse(const std::string& path, const char* format, bool elements,
                                             const std::string& folder) {
    meshfile::ReadOptions options;
    options.elements = elements;
    try {
        meshfile::Mesh mesh = meshfile::read_mesh(path, format, options);
        EXPECT_EQ(mesh.coordinates.size(), 3 * mesh.node_count());
        EXPECT_EQ(mesh.element_starts.size(), mesh.element_count() + 1);
        for (std::uint32_t row : mesh.element_nodes) EXPECT_LT(row, mesh.node_count());
        return mesh;
    } catch (const meshfile::ReadError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.rfind(folder, 0), 0u) << message;
        return std::nullopt;
    }
}

TEST(ReadersFuzz, MutatedDecksAreReadOrRefusedInOneLine) {
    const int per_seed = long_sweep() ? 20000 : 300;
    const TempDir dir;
    for (const Seed& seed : kSeeds) {
        const std::string original = contents(fixture(seed.fixture));
        ASSERT_FALSE(original.empty()) << seed.fixture;
        std::mt19937_64 random(std::hash<std::string>{}(seed.fixture));
        const std::string path = dir.file(seed.fixture);
        for (int round = 0; round < per_seed; ++round) {
            const std::string text = mutated(original, random);
            dir.write(seed.fixture, text);
            const auto whole = read_or_refuse(path, seed.format, true, dir.path());
            const auto nodes = read_or_refuse(path, seed.format, false, dir.path());
            // Skipping the elements changes nothing of the nodes.
            if (whole && nodes) {
                ASSERT_EQ(nodes->node_ids, whole->node_ids);
                ASSERT_EQ(nodes->coordinates, whole->coordinates);
                ASSERT_EQ(nodes->element_count(), 0u);
            }
        }
    }
}

}  // namespace

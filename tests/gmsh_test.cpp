#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "reader_support.h"

namespace {

using meshfile::Mesh;
using meshfile::NamedSet;
using meshfile::read_gmsh;

// A binary .msh file put together value by value, in this machine's byte order as gmsh writes it,
// or in the other, as a machine of the other order writes it.
struct Bytes {
    std::string data;
    bool other_order = false;
    Bytes& text(const std::string& s) {
        data += s;
        return *this;
    }
    template <class T>
    Bytes& put(T value) {
        std::string bytes(reinterpret_cast<const char*>(&value), sizeof value);
        if (other_order) std::reverse(bytes.begin(), bytes.end());
        data += bytes;
        return *this;
    }
    Bytes& i32(std::int32_t v) { return put(v); }
    Bytes& u64(std::uint64_t v) { return put(v); }
    Bytes& f64(double v) { return put(v); }
};

std::vector<std::string> type_names(const Mesh& mesh) {
    std::vector<std::string> names;
    for (const std::uint32_t type : mesh.element_types) names.push_back(mesh.type_names.all()[type]);
    return names;
}

std::vector<std::string> group_names(const Mesh& mesh) {
    std::vector<std::string> names;
    for (const std::uint32_t group : mesh.element_groups) names.push_back(mesh.group_names.all()[group]);
    return names;
}

std::vector<std::vector<std::string>> element_nodes(const Mesh& mesh) {
    std::vector<std::vector<std::string>> nodes;
    for (std::size_t e = 0; e < mesh.element_count(); ++e) nodes.push_back(element_node_names(mesh, e));
    return nodes;
}

struct SetRow {
    std::string name;
    std::vector<std::uint64_t> ids;
    bool operator==(const SetRow& other) const { return name == other.name && ids == other.ids; }
};

std::vector<SetRow> element_sets(const Mesh& mesh) {
    std::vector<SetRow> sets;
    for (const NamedSet& set : mesh.sets) {
        EXPECT_EQ(set.kind, NamedSet::Kind::elements);
        sets.push_back({set.name, set.ids});
    }
    return sets;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same mesh, whatever the variant: nodes bit for bit, elements, types and groups.
void expect_same_mesh(const Mesh& a, const Mesh& b) {
    EXPECT_EQ(a.node_ids, b.node_ids);
    EXPECT_TRUE(same_bits(a.coordinates, b.coordinates));
    EXPECT_EQ(a.element_ids, b.element_ids);
    EXPECT_EQ(type_names(a), type_names(b));
    EXPECT_EQ(group_names(a), group_names(b));
    EXPECT_EQ(element_nodes(a), element_nodes(b));
    EXPECT_EQ(element_sets(a), element_sets(b));
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_TRUE(b.warnings.empty());
}

// The coordinates of the nodes as a sorted list of triples, whatever their tags.
std::vector<std::array<double, 3>> sorted_points(const Mesh& mesh) {
    std::vector<std::array<double, 3>> points;
    for (std::size_t row = 0; row < mesh.node_count(); ++row)
        points.push_back({mesh.coordinates[3 * row], mesh.coordinates[3 * row + 1], mesh.coordinates[3 * row + 2]});
    std::sort(points.begin(), points.end());
    return points;
}

Mesh read_text(const std::string& text, const std::string& name = "mesh.msh") {
    const WrittenFixture file(name, text);
    return read_gmsh(file.path);
}

// ---- gmsh's own files ----------------------------------------------------------------------

TEST(GmshFixtures, BoxReadsTheSameInEveryVariant) {
    const Mesh ascii22 = read_gmsh(fixture("box-22.msh"));
    const Mesh binary22 = read_gmsh(fixture("box-22-binary.msh"));
    const Mesh ascii41 = read_gmsh(fixture("box-41.msh"));
    const Mesh binary41 = read_gmsh(fixture("box-41-binary.msh"));
    EXPECT_EQ(ascii22.format_label, "gmsh .msh 2.2 ASCII");
    EXPECT_EQ(binary22.format_label, "gmsh .msh 2.2 binary");
    EXPECT_EQ(ascii41.format_label, "gmsh .msh 4.1 ASCII");
    EXPECT_EQ(binary41.format_label, "gmsh .msh 4.1 binary");
    expect_same_mesh(ascii22, binary22);
    expect_same_mesh(ascii22, ascii41);
    expect_same_mesh(ascii22, binary41);

    ASSERT_EQ(ascii22.node_count(), 14u);
    EXPECT_EQ(node_rows(ascii22)[8], NodeRow("9", 0, 0.5, 0.5));
    ASSERT_EQ(ascii22.element_count(), 68u);
    EXPECT_EQ(type_names(ascii22).front(), "point 1 (type 15)");
    EXPECT_EQ(type_names(ascii22).back(), "tetrahedron 4 (type 4)");
    EXPECT_EQ(group_names(ascii22).front(), "entity 0:1");  // no physical groups
    EXPECT_EQ(group_names(ascii22).back(), "entity 3:1");
    EXPECT_TRUE(ascii22.sets.empty());
}

TEST(GmshFixtures, NodesAloneAreTheNodesOfTheWholeRead) {
    meshfile::ReadOptions nodes_only;
    nodes_only.elements = false;
    for (const char* name : {"two_boxes-22.msh", "two_boxes-22-binary.msh", "two_boxes-41.msh",
                             "two_boxes-41-binary.msh"}) {
        const Mesh whole = read_gmsh(fixture(name));
        const Mesh nodes = read_gmsh(fixture(name), nodes_only);
        EXPECT_EQ(node_rows(nodes), node_rows(whole)) << name;
        EXPECT_EQ(nodes.element_count(), 0u) << name;
        EXPECT_TRUE(nodes.warnings.empty()) << name;
    }
    // Elements cut short are skipped with the warning they get when read.
    const std::string text = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 1 1 1\n0 1 0 1\n1\n0 0 0\n"
                             "$EndNodes\n$Elements\n1 1 1 1\n0 1 15 1\n";
    const WrittenFixture cut("cut.msh", text);
    const Mesh nodes = read_gmsh(cut.path, nodes_only);
    EXPECT_EQ(nodes.node_count(), 1u);
    EXPECT_EQ(nodes.warnings, std::vector<std::string>{cut.path + ":12: ends inside $Elements data: truncated?"});
}

TEST(GmshFixtures, TwoBoxesKeepTheirTagsAndPhysicalGroups) {
    const Mesh ascii22 = read_gmsh(fixture("two_boxes-22.msh"));
    const Mesh ascii41 = read_gmsh(fixture("two_boxes-41.msh"));
    expect_same_mesh(ascii22, read_gmsh(fixture("two_boxes-22-binary.msh")));
    expect_same_mesh(ascii41, read_gmsh(fixture("two_boxes-41-binary.msh")));

    // gmsh renumbers the nodes it saves in 2.2, not in 4.1, where the unsaved third box's tags
    // leave gaps: the same points under other tags.
    ASSERT_EQ(ascii41.node_count(), 28u);
    EXPECT_EQ(*std::max_element(ascii41.node_ids.begin(), ascii41.node_ids.end()), 36u);
    EXPECT_EQ(*std::max_element(ascii22.node_ids.begin(), ascii22.node_ids.end()), 28u);
    EXPECT_EQ(sorted_points(ascii22), sorted_points(ascii41));

    for (const Mesh* mesh : {&ascii22, &ascii41}) {
        ASSERT_EQ(mesh->element_count(), 96u);
        EXPECT_EQ(mesh->group_names.all(), (std::vector<std::string>{"skin", "boxes"}));
        const std::vector<std::string> types = type_names(*mesh), groups = group_names(*mesh);
        for (std::size_t e = 0; e < types.size(); ++e)
            EXPECT_EQ(groups[e], types[e] == "triangle 3 (type 2)" ? "skin" : "boxes");
        const std::vector<SetRow> sets = element_sets(*mesh);
        ASSERT_EQ(sets.size(), 2u);  // by dimension: the surface's first
        EXPECT_EQ(sets[0].name, "skin");
        EXPECT_EQ(sets[1].name, "boxes");
        EXPECT_EQ(sets[0].ids.size() + sets[1].ids.size(), 96u);
    }
}

// ---- Hand-written files --------------------------------------------------------------------

const char kFormat22[] = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
const char kFormat41[] = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n";
const char kNodes22[] = "3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n";
const char kElements22[] = "1\n1 2 2 0 1 1 2 3\n";

// 2.2: lines 4 $Nodes, 5 the count, 6-8 the nodes, 9 $EndNodes, 10 $Elements, 11 the count,
// 12 the element, 13 $EndElements.
std::string msh22(const std::string& nodes = kNodes22, const std::string& elements = kElements22) {
    return std::string(kFormat22) + "$Nodes\n" + nodes + "$EndNodes\n$Elements\n" + elements + "$EndElements\n";
}

const char kNodes41[] = "1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n";
const char kElements41[] = "1 1 1 1\n2 1 2 1\n1 1 2 3\n";

// 4.1: lines 4 $Nodes, 5 the header, 6 the block, 7-9 the tags, 10-12 the coordinates,
// 13 $EndNodes, 14 $Elements, 15 the header, 16 the block, 17 the element, 18 $EndElements.
std::string msh41(const std::string& nodes = kNodes41, const std::string& elements = kElements41) {
    return std::string(kFormat41) + "$Nodes\n" + nodes + "$EndNodes\n$Elements\n" + elements + "$EndElements\n";
}

// Binary files: lines 1 $MeshFormat, 2 the format, 3 the check number, 4 $EndMeshFormat.
Bytes binary_format(std::int32_t one = 1, const std::string& format = "4.1 1 8", bool other_order = false) {
    Bytes b;
    b.other_order = other_order;
    return std::move(b.text("$MeshFormat\n" + format + "\n").i32(one).text("\n$EndMeshFormat\n"));
}

Bytes& binary41_block(Bytes& b, std::int32_t dimension, std::int32_t kind, std::uint64_t count) {
    return b.i32(dimension).i32(1).i32(kind).u64(count);
}

// Three nodes in one block, tags from 1 to the largest; `blocks`, `tags` and `count` as written.
// Lines 5 $Nodes, 6 the data (none of whose bytes is a newline), 7 $EndNodes, 8 $Elements, 9 the
// data, 10 $EndElements.
std::string binary41(std::uint64_t announced = 3, std::uint64_t count = 3,
                     const std::vector<std::uint64_t>& tags = {1, 2, 3}, std::uint64_t blocks = 1,
                     bool other_order = false) {
    Bytes b = binary_format(1, "4.1 1 8", other_order);
    b.text("$Nodes\n").u64(blocks).u64(announced).u64(1).u64(*std::max_element(tags.begin(), tags.end()));
    binary41_block(b, 2, 0, count);
    for (const std::uint64_t tag : tags) b.u64(tag);
    for (const double x : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0}) b.f64(x);
    b.text("\n$EndNodes\n$Elements\n").u64(1).u64(1).u64(1).u64(1);
    binary41_block(b, 2, 2, 1).u64(1).u64(1).u64(2).u64(3);
    return b.text("\n$EndElements\n").data;
}

// 2.2 binary: lines 1-4 the format, 5 $Nodes, 6 the count, 7 the data, 8 $EndNodes,
// 9 $Elements, 10 the count, 11 the data, 12 $EndElements.
std::string binary22(const std::string& count = "3", const std::vector<std::int32_t>& tags = {1, 2, 3},
                     std::int32_t element_type = 2, std::int32_t in_block = 1, bool other_order = false) {
    Bytes b = binary_format(1, "2.2 1 8", other_order);
    b.text("$Nodes\n" + count + "\n");
    for (std::size_t i = 0; i < tags.size(); ++i) b.i32(tags[i]).f64(static_cast<double>(i)).f64(1.0).f64(0.0);
    b.text("\n$EndNodes\n$Elements\n1\n").i32(element_type).i32(in_block).i32(2);
    b.i32(1).i32(0).i32(1).i32(1).i32(2).i32(3);
    return b.text("\n$EndElements\n").data;
}

TEST(GmshFiles, BinaryFilesOfEitherByteOrderReadTheSame) {
    const Mesh native41 = read_text(binary41()), other41 = read_text(binary41(3, 3, {1, 2, 3}, 1, true));
    expect_same_mesh(native41, other41);
    EXPECT_EQ(node_rows(other41), (std::vector<NodeRow>{{"1", 0, 0, 0}, {"2", 1, 0, 0}, {"3", 0, 1, 0}}));
    const Mesh other22 = read_text(binary22("3", {1, 2, 3}, 2, 1, true));
    expect_same_mesh(read_text(binary22()), other22);
    EXPECT_EQ(node_rows(other22), (std::vector<NodeRow>{{"1", 0, 1, 0}, {"2", 1, 1, 0}, {"3", 2, 1, 0}}));
    meshfile::ReadOptions nodes_only;
    nodes_only.elements = false;
    const WrittenFixture skipped("other.msh", binary41(3, 3, {1, 2, 3}, 1, true));
    EXPECT_EQ(node_rows(meshfile::read_gmsh(skipped.path, nodes_only)), node_rows(other41));
}

TEST(GmshFiles, PhysicalGroupsNameElementsAndMakeSets) {
    const std::string names = "$PhysicalNames\n2\n1 5 \"edge\"\n2 7 \"top face\"\n$EndPhysicalNames\n";
    // Curve 1 in physical 1:5, curve 2 in none, surface 1 in 2:7 and 2:8.
    const std::string entities = "$Entities\n0 2 1 0\n1 0 0 0 1 0 0 1 5 0\n2 0 0 0 1 1 0 0 0\n"
                                 "1 0 0 0 1 1 0 2 7 8 0\n$EndEntities\n";
    const std::string nodes = "1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n";
    const std::string elements = "3 3 1 3\n1 1 1 1\n1 1 2\n1 2 1 1\n2 2 3\n2 1 2 1\n3 1 2 3\n";
    const Mesh v41 = read_text(std::string(kFormat41) + names + entities + "$Nodes\n" + nodes + "$EndNodes\n$Elements\n" +
                               elements + "$EndElements\n");
    EXPECT_EQ(group_names(v41), (std::vector<std::string>{"edge", "entity 1:2", "top face"}));
    EXPECT_EQ(element_sets(v41), (std::vector<SetRow>{{"edge", {1}}, {"top face", {3}}, {"physical 2:8", {3}}}));

    // 2.2 gives each element its physical group and entity, a line per group; none with no tags.
    const std::string elements22 = "5\n1 1 2 5 1 1 2\n2 1 2 0 2 2 3\n3 2 2 7 1 1 2 3\n4 2 2 8 1 1 2 3\n5 15 0 1\n";
    const Mesh v22 = read_text(std::string(kFormat22) + names + "$Nodes\n" + kNodes22 + "$EndNodes\n$Elements\n" +
                               elements22 + "$EndElements\n");
    EXPECT_EQ(group_names(v22), (std::vector<std::string>{"edge", "entity 1:2", "top face", "physical 2:8", "entity 0:0"}));
    EXPECT_EQ(element_sets(v22), (std::vector<SetRow>{{"edge", {1}}, {"top face", {3}}, {"physical 2:8", {4}}}));
}

TEST(GmshFiles, PartitionedEntitiesGiveTheirPhysicalGroups) {
    const std::string partitioned = "$PartitionedEntities\n2\n0\n0 0 1 0\n9 2 1 1 1 0 0 0 1 1 0 1 7 0\n"
                                    "$EndPartitionedEntities\n";
    const std::string names = "$PhysicalNames\n1\n2 7 \"face\"\n$EndPhysicalNames\n";
    const Mesh mesh = read_text(std::string(kFormat41) + names + partitioned + "$Nodes\n" + kNodes41 +
                                "$EndNodes\n$Elements\n1 1 1 1\n2 9 2 1\n1 1 2 3\n$EndElements\n");
    EXPECT_EQ(group_names(mesh), std::vector<std::string>{"face"});
    EXPECT_EQ(element_sets(mesh), (std::vector<SetRow>{{"face", {1}}}));
}

TEST(GmshFiles, ElementTypesTakeTheirNumberOfNodes) {
    std::string nodes = "10\n";
    for (int i = 1; i <= 10; ++i) nodes += std::to_string(i) + " " + std::to_string(i) + " 0 0\n";
    const Mesh mesh = read_text(msh22(nodes, "3\n1 15 2 0 1 7\n2 8 2 0 1 1 2 3\n3 11 2 0 1 1 2 3 4 5 6 7 8 9 10\n"));
    EXPECT_EQ(type_names(mesh),
              (std::vector<std::string>{"point 1 (type 15)", "line 3 (type 8)", "tetrahedron 10 (type 11)"}));
    EXPECT_EQ(element_nodes(mesh)[2].size(), 10u);
    EXPECT_EQ(element_nodes(mesh)[2].back(), "10");
}

TEST(GmshFiles, ParametricCoordinatesAreSkipped) {
    // A point, a curve, a surface and a volume block, each with parametric coordinates.
    const std::string nodes = "4 4 1 4\n0 1 1 1\n1\n0 0 1\n1 1 1 1\n2\n0 0 2 0.5\n2 1 1 1\n3\n0 0 3 0.5 0.5\n"
                              "3 1 1 1\n4\n0 0 4 0.1 0.2 0.3\n";
    const Mesh ascii = read_text(msh41(nodes, "0 0 1 0\n"));
    const std::vector<NodeRow> expected{{"1", 0, 0, 1}, {"2", 0, 0, 2}, {"3", 0, 0, 3}, {"4", 0, 0, 4}};
    EXPECT_EQ(node_rows(ascii), expected);

    Bytes b = binary_format();
    b.text("$Nodes\n").u64(2).u64(2).u64(1).u64(2);
    binary41_block(b, 2, 1, 1).u64(1).f64(0).f64(0).f64(1).f64(0.5).f64(0.5);
    binary41_block(b, 0, 1, 1).u64(2).f64(0).f64(0).f64(2);
    b.text("\n$EndNodes\n");
    EXPECT_EQ(node_rows(read_text(b.data)), (std::vector<NodeRow>{{"1", 0, 0, 1}, {"2", 0, 0, 2}}));
}

TEST(GmshFiles, SparseTagsBlocksAndSectionsAreRead) {
    // Two blocks, sparse tags within the announced range, blank lines between sections, CRLF
    // line ends, and sections of other kinds passed over, one with lines like sections' own.
    const std::string nodes = "2 3 5 900\n0 1 0 1\n900\n0 0 1\n2 1 0 2\n5\n7\n1 0 0\n0 1 0\n";
    const Mesh mesh = read_text(std::string(kFormat41) + "\n$Comments\n$Nodes\nnot a node\n$EndComments\n\n$Nodes\n" +
                                nodes + "$EndNodes\n$Elements\n1 1 1 1\n2 1 2 1\n1 5 7 900\n$EndElements\n" +
                                "$NodeData\n1\n\"v\"\n$EndNodeData\n");
    EXPECT_EQ(node_rows(mesh), (std::vector<NodeRow>{{"900", 0, 0, 1}, {"5", 1, 0, 0}, {"7", 0, 1, 0}}));
    EXPECT_EQ(element_nodes(mesh), (std::vector<std::vector<std::string>>{{"5", "7", "900"}}));

    std::string crlf;
    for (const char c : msh22()) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(node_rows(read_text(crlf)), node_rows(read_text(msh22())));
}

TEST(GmshFiles, OlderVersionTwoFilesAreReadAsTwoPointTwo) {
    std::string text = msh22();
    text.replace(text.find("2.2"), 3, "2.1");
    const Mesh mesh = read_text(text);
    EXPECT_EQ(mesh.format_label, "gmsh .msh 2.1 ASCII");
    EXPECT_EQ(mesh.node_count(), 3u);
}

TEST(GmshFiles, BinaryFilesReadAsTheirAsciiTwins) {
    expect_same_mesh(read_text(binary41()), read_text(msh41()));
    const Mesh binary = read_text(binary22());
    EXPECT_EQ(node_rows(binary), (std::vector<NodeRow>{{"1", 0, 1, 0}, {"2", 1, 1, 0}, {"3", 2, 1, 0}}));
    EXPECT_EQ(group_names(binary), std::vector<std::string>{"entity 2:1"});
}

TEST(GmshFiles, RepeatedSectionsAddUp) {
    // Two meshes in one file: the second's elements name nodes of both.
    const std::string text = std::string(kFormat22) + "$Nodes\n2\n1 0 0 0\n2 1 0 0\n$EndNodes\n$Elements\n1\n" +
                             "1 1 2 0 1 1 2\n$EndElements\n$Nodes\n1\n3 0 1 0\n$EndNodes\n$Elements\n1\n" +
                             "2 2 2 0 1 1 2 3\n$EndElements\n";
    const Mesh mesh = read_text(text);
    EXPECT_EQ(mesh.node_count(), 3u);
    EXPECT_EQ(element_nodes(mesh), (std::vector<std::vector<std::string>>{{"1", "2"}, {"1", "2", "3"}}));
}

// Files of several megabytes, which the reader cuts into pieces parsed side by side: every
// variant gives the same nodes, and elements of two types in turn land on their own nodes.
TEST(GmshFiles, LargeFilesReadInPiecesAgree) {
    constexpr int kNodes = 100000;  // over 2 MB of nodes and of elements: two pieces at least
    std::string nodes22 = std::to_string(kNodes) + "\n", tags41, xyz41;
    Bytes nodes22_binary;
    std::vector<NodeRow> expected;
    for (int i = 1; i <= kNodes; ++i) {
        const std::array<std::string, 3> xyz{std::to_string(i * 0.001), std::to_string(-i / 3.0), std::to_string(1e-7 * i)};
        const std::string line = xyz[0] + " " + xyz[1] + " " + xyz[2] + "\n";
        nodes22 += std::to_string(i) + " " + line;
        tags41 += std::to_string(i) + "\n";
        xyz41 += line;
        expected.emplace_back(std::to_string(i), std::stod(xyz[0]), std::stod(xyz[1]), std::stod(xyz[2]));
        nodes22_binary.i32(i).f64(std::get<1>(expected.back())).f64(std::get<2>(expected.back())).f64(std::get<3>(expected.back()));
    }
    // Lines and triangles in turn, each naming nodes from all over the mesh.
    std::string elements22 = std::to_string(kNodes) + "\n";
    Bytes elements22_binary;
    std::vector<std::vector<std::string>> expected_elements;
    for (int e = 1; e <= kNodes; ++e) {
        const int type = e % 2 == 1 ? 1 : 2;
        std::vector<std::string> nodes{std::to_string(e), std::to_string(kNodes + 1 - e)};
        if (type == 2) nodes.push_back(std::to_string((e * 7919) % kNodes + 1));
        elements22 += std::to_string(e) + " " + std::to_string(type) + " 2 0 1";
        elements22_binary.i32(type).i32(1).i32(2).i32(e).i32(0).i32(1);
        for (const std::string& node : nodes) {
            elements22 += " " + node;
            elements22_binary.i32(std::stoi(node));
        }
        elements22 += "\n";
        expected_elements.push_back(nodes);
    }

    const Mesh ascii22 = read_text(msh22(nodes22, elements22));
    EXPECT_EQ(node_rows(ascii22), expected);
    EXPECT_EQ(element_nodes(ascii22), expected_elements);

    Bytes binary22 = binary_format(1, "2.2 1 8");
    binary22.text("$Nodes\n" + std::to_string(kNodes) + "\n").text(nodes22_binary.data);
    binary22.text("\n$EndNodes\n$Elements\n" + std::to_string(kNodes) + "\n").text(elements22_binary.data);
    expect_same_mesh(ascii22, read_text(binary22.text("\n$EndElements\n").data));

    const std::string count = std::to_string(kNodes);
    const Mesh ascii41 = read_text(msh41("1 " + count + " 1 " + count + "\n3 1 0 " + count + "\n" + tags41 + xyz41, "0 0 1 0\n"));
    EXPECT_EQ(node_rows(ascii41), expected);
}

// ---- Files that end early -----------------------------------------------------------------

struct Cut {
    const char* name;
    std::string text;
    std::size_t nodes, elements;
    std::string warning;  // after "FILE:"
};

std::string up_to(const std::string& text, const std::string& part, int more = 0) {
    return text.substr(0, text.find(part) + static_cast<std::size_t>(static_cast<int>(part.size()) + more));
}

TEST(GmshFiles, AFileThatEndsInsideItsDataKeepsTheEntriesWrittenWhole) {
    const std::string b41 = binary41(), b22 = binary22();
    const std::size_t b41_coordinates = b41.find("$Nodes\n") + 7 + 32 + 20 + 3 * 8;
    const std::size_t b22_records = b22.find("$Nodes\n3\n") + 9;
    const Cut cuts[] = {
        {"2.2 inside a node line", up_to(msh22(), "2 1 0 0\n3 0"), 2, 0, "8: ends inside $Nodes data: truncated?"},
        {"2.2 after a node line", up_to(msh22(), "2 1 0 0\n"), 2, 0, "7: ends inside $Nodes data: truncated?"},
        {"2.2 with no $EndNodes", up_to(msh22(), "3 0 1 0\n"), 3, 0, "8: ends inside $Nodes data: truncated?"},
        {"2.2 in the elements", up_to(msh22(kNodes22, "2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 1 2 3\n"), "\n2 2 2 0 1 1"), 3, 1,
         "13: ends inside $Elements data: truncated?"},
        {"4.1 in the tags", up_to(msh41(), "\n2\n"), 0, 0, "8: ends inside $Nodes data: truncated?"},
        {"4.1 in the coordinates", up_to(msh41(), "1 0 0\n0 1"), 2, 0, "12: ends inside $Nodes data: truncated?"},
        {"4.1 in a second block",
         up_to(msh41("2 4 1 4\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n2 2 0 1\n4\n0 0 1\n"), "2 2 0 1\n4"), 3, 0,
         "14: ends inside $Nodes data: truncated?"},
        {"4.1 binary in the coordinates", b41.substr(0, b41_coordinates + 2 * 24 + 5), 2, 0,
         "6: ends inside $Nodes data: truncated?"},
        {"4.1 binary in the tags", b41.substr(0, b41_coordinates - 20), 0, 0, "6: ends inside $Nodes data: truncated?"},
        {"2.2 binary in a record", b22.substr(0, b22_records + 28 + 10), 1, 0, "7: ends inside $Nodes data: truncated?"},
        {"2.2 binary in an element", b22.substr(0, b22.size() - 20), 3, 0, "11: ends inside $Elements data: truncated?"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const WrittenFixture file("cut.msh", cut.text);
        const Mesh mesh = read_gmsh(file.path);
        EXPECT_EQ(mesh.node_count(), cut.nodes);
        EXPECT_EQ(mesh.element_count(), cut.elements);
        EXPECT_EQ(mesh.warnings, std::vector<std::string>{file.path + ":" + cut.warning});
    }
}

// ---- Errors --------------------------------------------------------------------------------

struct Bad {
    const char* name;
    std::string text;
    std::string error;  // after "FILE"
};

void expect_errors(const std::vector<Bad>& cases) {
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        const WrittenFixture file("bad.msh", bad.text);
        EXPECT_EQ(read_error([&] { read_gmsh(file.path); }), file.path + bad.error);
    }
}

const char kTagRange[] = " is not a whole number from 1 to 18446744073709551615";

TEST(GmshErrors, NodeTagsAreWholeNumbersGivenOnce) {
    const auto nodes = [](const std::string& tag) { return "3\n1 0 0 0\n" + tag + " 1 0 0\n3 0 1 0\n"; };
    expect_errors({
        {"a fraction", msh22(nodes("3.5")), ":7: node tag \"3.5\"" + std::string(kTagRange)},
        {"zero", msh22(nodes("0")), ":7: node tag \"0\"" + std::string(kTagRange)},
        {"negative", msh22(nodes("-1")), ":7: node tag \"-1\"" + std::string(kTagRange)},
        {"2^64", msh22(nodes("18446744073709551616")), ":7: node tag \"18446744073709551616\"" + std::string(kTagRange)},
        {"given twice", msh22(nodes("3")), ":8: node 3 is defined twice (first at line 7)"},
        {"4.1 fraction", msh41("1 3 1 3\n2 1 0 3\n1\n2.5\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":8: node tag \"2.5\"" + std::string(kTagRange)},
        {"4.1 given twice", msh41("1 3 1 3\n2 1 0 3\n1\n3\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":9: node 3 is defined twice (first at line 8)"},
        {"4.1 binary zero", binary41(3, 3, {1, 0, 3}), ":6: node tag 0" + std::string(kTagRange)},
        {"4.1 binary given twice", binary41(3, 3, {1, 2, 2}), ":6: node 2 is defined twice (first at line 6)"},
        {"2.2 binary negative", binary22("3", {1, -1, 3}), ":7: node tag -1 is not a whole number from 1 to 2147483647"},
    });
}

TEST(GmshErrors, CountsAreCheckedAgainstWhatFollows) {
    const std::string huge = "1000000000000000000";
    expect_errors({
        {"2.2 fewer nodes", msh22("3\n1 0 0 0\n2 1 0 0\n"), ":8: $EndNodes after 2 of the 3 nodes announced"},
        {"2.2 more nodes", msh22("2\n1 0 0 0\n2 1 0 0\n3 0 1 0\n"), ":8: more nodes than the 2 announced"},
        {"2.2 a huge count", msh22(huge + "\n1 0 0 0\n"), ":7: $EndNodes after 1 of the " + huge + " nodes announced"},
        {"2.2 fewer elements", msh22(kNodes22, "2\n1 2 2 0 1 1 2 3\n"),
         ":13: $EndElements after 1 of the 2 elements announced"},
        {"2.2 more elements", msh22(kNodes22, "0\n1 2 2 0 1 1 2 3\n"), ":12: more elements than the 0 announced"},
        {"4.1 nodes and blocks disagree", msh41("1 4 1 4\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":5: $Nodes announces 4 nodes, its blocks hold 3"},
        {"4.1 a tag out of range", msh41("1 3 1 2\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":9: node tag 3 is outside the range 1 to 2 that $Nodes announces"},
        {"4.1 a block runs past $EndNodes", msh41("1 4 1 4\n2 1 0 4\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":13: $EndNodes inside node block 1 of 1 (4 nodes announced)"},
        {"4.1 a huge block", msh41("1 3 1 3\n2 1 0 " + huge + "\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":13: $EndNodes inside node block 1 of 1 (" + huge + " nodes announced)"},
        {"4.1 fewer blocks", msh41("2 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":13: $EndNodes after 1 of the 2 node blocks announced"},
        {"4.1 huge number of blocks", msh41(huge + " 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":13: $EndNodes after 1 of the " + huge + " node blocks announced"},
        {"4.1 a line after the blocks", msh41(std::string(kNodes41) + "0 0 1\n"),
         ":13: more lines than the announced node blocks hold"},
        {"4.1 elements and blocks disagree", msh41(kNodes41, "1 2 1 1\n2 1 2 1\n1 1 2 3\n"),
         ":15: $Elements announces 2 elements, its blocks hold 1"},
        {"4.1 an element tag out of range", msh41(kNodes41, "1 1 5 5\n2 1 2 1\n1 1 2 3\n"),
         ":17: element tag 1 is outside the range 5 to 5 that $Elements announces"},
        {"4.1 an element block runs past $EndElements", msh41(kNodes41, "1 2 1 2\n2 1 2 2\n1 1 2 3\n"),
         ":18: $EndElements inside element block 1 of 1 (2 elements announced)"},
        {"4.1 binary nodes and blocks disagree", binary41(4), ":6: $Nodes announces 4 nodes, its blocks hold 3"},
        {"4.1 binary a block runs past $EndNodes", binary41(4, 4),
         ":7: $EndNodes inside node block 1 of 1 (4 nodes announced)"},
        {"4.1 binary a huge block", binary41(3, 1000000000000000000),
         ":7: $EndNodes inside node block 1 of 1 (" + huge + " nodes announced)"},
        {"4.1 binary data after the blocks", binary41(2, 2, {1, 2}), ":6: data beyond the 1 node blocks announced"},
        {"4.1 binary fewer blocks", binary41(3, 3, {1, 2, 3}, 2), ":7: $EndNodes after 1 of the 2 node blocks announced"},
        {"2.2 binary more elements in a block", binary22("3", {1, 2, 3}, 2, 2),
         ":11: element blocks hold more than the 1 elements announced"},
        {"2.2 binary fewer nodes", binary22("3", {1, 2}), ":8: $EndNodes before the 3 nodes announced are complete"},
        {"2.2 binary a huge count", binary22(huge, {1, 2}),
         ":8: $EndNodes before the " + huge + " nodes announced are complete"},
        {"2.2 binary more nodes", binary22("2"), ":7: data beyond the 2 nodes announced"},
    });
}

TEST(GmshErrors, PhysicalNamesAndEntitiesAreChecked) {
    const auto named = [](const std::string& names) {
        return std::string(kFormat22) + "$PhysicalNames\n" + names + "$EndPhysicalNames\n";
    };
    const auto entities = [](const std::string& body) {
        return std::string(kFormat41) + "$Entities\n" + body + "$EndEntities\n";
    };
    expect_errors({
        {"a name given twice", named("2\n2 1 \"a\"\n2 1 \"b\"\n"), ":7: physical group 2:1 is named twice (first at line 6)"},
        {"fewer names", named("2\n2 1 \"a\"\n"), ":7: $EndPhysicalNames after 1 of the 2 physical names announced"},
        {"more names", named("1\n2 1 \"a\"\n2 2 \"b\"\n"), ":7: more physical names than the 1 announced"},
        {"a name unquoted", named("1\n2 1 a\n"), ":6: expected DIMENSION TAG \"NAME\""},
        {"fewer entities", entities("1 0 0 0\n"), ":6: $EndEntities before the entities announced are complete"},
        {"a huge count of entities", entities("1000000000000000000 0 0 0\n1 0 0 0 0\n"),
         ":7: $EndEntities before the entities announced are complete"},
        {"more entities", entities("1 0 0 0\n1 0 0 0 0\n2 0 0 0 0\n"),
         ":7: $Entities goes on beyond the entities it announces"},
        {"a physical tag not an integer", entities("1 0 0 0\n1 0 0 0 1 x\n"),
         ":6: expected a physical tag, found \"x\""},
    });
}

TEST(GmshErrors, ElementsAreChecked) {
    expect_errors({
        {"an unknown type", msh22(kNodes22, "1\n1 34 2 0 1 1 2 3\n"), ":12: unknown element type \"34\""},
        {"4.1 an unknown type", msh41(kNodes41, "1 1 1 1\n2 1 200 1\n1 1 2 3\n"), ":16: unknown element type 200"},
        {"2.2 binary an unknown type", binary22("3", {1, 2, 3}, 76), ":11: unknown element type 76"},
        {"too few nodes", msh22(kNodes22, "1\n1 2 2 0 1 1 2\n"),
         ":12: element 1: triangle 3 (type 2) takes 3 nodes, the line gives 2"},
        {"too many nodes", msh41(kNodes41, "1 1 1 1\n2 1 2 1\n1 1 2 3 3\n"),
         ":17: element 1: triangle 3 (type 2) takes 3 nodes, the line gives 4"},
        {"tags cut short", msh22(kNodes22, "1\n1 2 5 0 1\n"), ":12: element 1: 5 tags announced, the line gives 2"},
        {"a node not defined", msh22(kNodes22, "1\n1 2 2 0 1 1 2 9\n"), ":12: element 1: node 9 is not defined"},
        {"4.1 binary a node not defined", binary41(3, 3, {1, 2, 4}), ":9: element 1: node 3 is not defined"},
        {"a bad node tag", msh22(kNodes22, "1\n1 2 2 0 1 1 2 0\n"), ":12: node tag \"0\"" + std::string(kTagRange)},
        {"a bad element tag", msh22(kNodes22, "1\n-1 2 2 0 1 1 2 3\n"), ":12: element tag \"-1\"" + std::string(kTagRange)},
    });
}

TEST(GmshErrors, TheFileMustBeAGmshMeshFile) {
    const std::string nodes = msh22().substr(std::strlen(kFormat22));
    expect_errors({
        {"empty", "", ": not a gmsh .msh file: it is empty"},
        {"another format", "*NODE\n1, 0, 0, 0\n", ":1: not a gmsh .msh file: it does not start with $MeshFormat"},
        {"version 4.0", "$MeshFormat\n4 0 8\n$EndMeshFormat\n",
         ":2: gmsh .msh version 4 is not read: have gmsh save it as 4.1 or 2.2"},
        {"version 3", "$MeshFormat\n3.0 0 8\n$EndMeshFormat\n", ":2: gmsh .msh version 3.0 is not read (2.x and 4.1 are)"},
        {"a file type", "$MeshFormat\n2.2 2 8\n$EndMeshFormat\n", ":2: file type \"2\" is neither 0 (ASCII) nor 1 (binary)"},
        {"no $EndMeshFormat", "$MeshFormat\n2.2 0 8\n" + nodes, ":3: expected $EndMeshFormat"},
        {"a second $MeshFormat", std::string(kFormat22) + kFormat22,
         ":4: a second $MeshFormat (the first is at line 1)"},
        {"a check number of neither order", binary_format(2).data, ":3: binary check number reads 2, not 1"},
        {"4-byte binary numbers", binary_format(1, "4.1 1 4").data,
         ":2: data size 4: binary files are read with 8-byte numbers only"},
        {"text outside sections", std::string(kFormat22) + "stray\n" + nodes, ":4: text outside any section"},
        {"an end without its section", std::string(kFormat22) + "$EndNodes\n", ":4: $EndNodes without its $Nodes"},
        {"no $EndNodes", std::string(kFormat22) + "$Nodes\n" + kNodes22 + "$Elements\n" + kElements22 + "$EndElements\n",
         ":4: $Nodes has no $EndNodes"},
        {"a section passed over with no end", std::string(kFormat22) + "$Comments\nhello\n", ":4: $Comments has no $EndComments"},
        {"a coordinate", msh22("3\n1 0 0 0\n2 1,5 0 0\n3 0 1 0\n"), ":7: coordinate \"1,5\" is not a number"},
        {"a short node line", msh22("3\n1 0 0 0\n2 1 0\n3 0 1 0\n"), ":7: expected a node: TAG X Y Z"},
        {"4.1 a short coordinate line", msh41("1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0\n0 1 0\n"), ":11: expected X Y Z"},
        {"4.1 a parametric flag", msh41("1 3 1 3\n2 1 2 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n"),
         ":6: parametric flag 2 is neither 0 nor 1"},
    });
}

}  // namespace

// What every reader shares: numbers read exactly, files opened safely, coordinate systems, and
// node IDs checked once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "frames.h"
#include "node_index.h"
#include "numbers.h"
#include "reader_support.h"
#include "source.h"

using meshfile::parse_fortran_real;
using meshfile::parse_real;

namespace {

TEST(Numbers, RealsAreTheNearestDoubleOrRefused) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1", 1.0},
        {"+1.5", 1.5},
        {"-.5e+3", -500.0},
        {"7.", 7.0},
        {"0.1", 0.1},
        {"1E5", 1e5},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half the least: up
        {"2.4e-324", 0.0},                                      // below half of it: zero
        {"-1e-400", -0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e400", std::nullopt},
        {"1e", std::nullopt},
        {"1.5.5", std::nullopt},
        {"1.O", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1D0", std::nullopt},  // only where the format allows it
    };
    for (const Case& c : cases) {
        const auto got = parse_real(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
        }
    }
}

TEST(Numbers, FortranExponentsAreRewrittenNotApproximated) {
    EXPECT_EQ(parse_fortran_real("1.D0"), 1.0);
    EXPECT_EQ(parse_fortran_real("-0.1d-2"), -0.1e-2);
    EXPECT_EQ(parse_fortran_real("0.30000000000000004D0"), 0.30000000000000004);
    EXPECT_EQ(parse_fortran_real("1D"), std::nullopt);
    EXPECT_EQ(parse_fortran_real("1DD0"), std::nullopt);
}

TEST(Numbers, WholeNumbersCoverTheirRangeAndNothingElse) {
    EXPECT_EQ(meshfile::parse_unsigned("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(meshfile::parse_unsigned("18446744073709551616"), std::nullopt);
    EXPECT_EQ(meshfile::parse_unsigned("+7"), 7u);
    EXPECT_EQ(meshfile::parse_unsigned("-7"), std::nullopt);
    EXPECT_EQ(meshfile::parse_unsigned("3.5"), std::nullopt);
    EXPECT_EQ(meshfile::parse_unsigned(""), std::nullopt);
    EXPECT_EQ(meshfile::parse_signed("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(meshfile::parse_signed("9223372036854775808"), std::nullopt);
    EXPECT_EQ(meshfile::parse_signed("-"), std::nullopt);
}

TEST(Frames, AnglesAtMultiplesOfNinetyAreExact) {
    for (double degrees : {0.0, 90.0, 180.0, 270.0, 360.0, -90.0, 720.0, 450.0}) {
        double s = 0, c = 0;
        meshfile::sin_cos_degrees(degrees, s, c);
        const double turns = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0) / 90.0;
        const double want_s[] = {0, 1, 0, -1}, want_c[] = {1, 0, -1, 0};
        EXPECT_EQ(s, want_s[static_cast<int>(turns)]) << degrees;
        EXPECT_EQ(c, want_c[static_cast<int>(turns)]) << degrees;
    }
    const meshfile::Vector at0 = meshfile::rectangular(meshfile::SystemKind::cylindrical, {2, 0, 1});
    const meshfile::Vector at360 = meshfile::rectangular(meshfile::SystemKind::cylindrical, {2, 360, 1});
    EXPECT_EQ(at0, at360);
}

TEST(Frames, PointsOnTheAxesGiveTheFrames) {
    // z from a to b, x towards c.
    const auto nastran = meshfile::Frame::from_z_axis({10, 0, 0}, {10, 0, 1}, {11, 0, 0});
    ASSERT_TRUE(nastran);
    EXPECT_EQ(nastran->place({1, 2, 3}), (meshfile::Vector{11, 2, 3}));
    // x from a to b, y towards c: a frame turned a quarter about z.
    const auto abaqus = meshfile::Frame::from_x_axis({0, 0, 0}, {0, 1, 0}, {-1, 0, 0});
    ASSERT_TRUE(abaqus);
    EXPECT_EQ(abaqus->place({1, 0, 0}), (meshfile::Vector{0, 1, 0}));
    EXPECT_EQ(abaqus->place({0, 1, 0}), (meshfile::Vector{-1, 0, 0}));
    EXPECT_FALSE(meshfile::Frame::from_z_axis({0, 0, 0}, {0, 0, 0}, {1, 0, 0}));
    EXPECT_FALSE(meshfile::Frame::from_z_axis({0, 0, 0}, {0, 0, 1}, {0, 0, 2}));
    const auto turned = meshfile::rotated({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, 90);
    ASSERT_TRUE(turned);
    EXPECT_EQ(*turned, (meshfile::Vector{0, 1, 0}));
}

meshfile::Mesh nodes_with_ids(std::vector<std::uint64_t> ids, std::vector<std::uint32_t> scopes = {}) {
    meshfile::Mesh mesh;
    mesh.node_ids = std::move(ids);
    mesh.node_scopes = std::move(scopes);
    mesh.coordinates.assign(3 * mesh.node_ids.size(), 0.0);
    return mesh;
}

std::string twice(std::uint32_t first, std::uint32_t again) {
    return "rows " + std::to_string(first) + " and " + std::to_string(again);
}

TEST(NodeIndex, FindsRowsAndRefusesAnIdGivenTwice) {
    for (const auto& ids : {std::vector<std::uint64_t>{5, 3, 4}, std::vector<std::uint64_t>{5, UINT64_MAX, 4}}) {
        const meshfile::NodeIndex index(nodes_with_ids(ids), twice);
        EXPECT_EQ(index.row_of(ids[1]), 1u);
        EXPECT_EQ(index.row_of(4), 2u);
        EXPECT_EQ(index.row_of(6), meshfile::NodeIndex::kNone);
        EXPECT_EQ(index.row_of(2), meshfile::NodeIndex::kNone);
    }
    for (const auto& ids : {std::vector<std::uint64_t>{1, 2, 1}, std::vector<std::uint64_t>{1, UINT64_MAX, 1}})
        EXPECT_EQ(read_error([&] { meshfile::NodeIndex(nodes_with_ids(ids), twice); }), "rows 0 and 2");
    // One ID in two scopes is two nodes.
    const meshfile::NodeIndex scoped(nodes_with_ids({1, 1}, {1, 2}), twice);
    EXPECT_EQ(scoped.row_of(1, 2), 1u);
    EXPECT_EQ(scoped.row_of(1, 0), meshfile::NodeIndex::kNone);
}

TEST(Sources, NameTheFileAndLineAndOpenIncludesBesideTheirFile) {
    const WrittenFixture fixture("deck.txt", "one\ntwo\nthree");
    fixture.dir.write("sub/part.txt", "a\nb\n");
    meshfile::Sources sources;
    const meshfile::Source& deck = sources.open(fixture.path);
    EXPECT_EQ(sources.where(deck.begin() + 4), fixture.path + ":2");
    EXPECT_EQ(sources.where(deck.end()), fixture.path + ":3");
    const meshfile::Source& part = sources.open("sub/part.txt", &deck);
    EXPECT_EQ(part.text(), "a\nb\n");
    EXPECT_EQ(sources.where(part.begin() + 2), fixture.dir.file("sub/part.txt") + ":2");
    EXPECT_EQ(read_error([&] { sources.open("missing.txt", &deck); }),
              fixture.dir.file("missing.txt") + ": No such file or directory");
    EXPECT_EQ(read_error([&] { sources.open(fixture.dir.path()); }),
              fixture.dir.path() + ": Is a directory");
}

TEST(Sources, LongSearchesAndPagesGivenBackSeeTheFileAsItIs) {
    // More than one stretch of the search, with the character only at the end.
    std::string text(40u << 20, 'a');
    for (std::size_t k = 4095; k < text.size(); k += 4096) text[k] = '\n';
    text += "x\n";
    const WrittenFixture fixture("big.txt", text);
    meshfile::Sources sources;
    const meshfile::Source& big = sources.open(fixture.path);
    EXPECT_EQ(big.find(big.begin(), 'x'), big.end() - 2);
    EXPECT_EQ(big.find(big.begin(), 'y'), big.end());
    sources.release(big.begin(), big.end());
    EXPECT_EQ(big.text(), text);
    EXPECT_EQ(sources.where(big.end() - 2), fixture.path + ":10241");
}

TEST(Sources, AFifoWithNoWriterIsAnErrorNeverWaitedFor) {
    const TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    meshfile::Sources sources;
    EXPECT_EQ(read_error([&] { sources.open(fifo); }),
              fifo + ": it gives nothing to read: no writer, or one that wrote nothing");
}

}  // namespace

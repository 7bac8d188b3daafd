// GRID: blocks of regular free quads bounded by seams become one island of
// axis-aligned rectangles each (class 14) whose column and row lines are
// shared and as long as the 3D edges; rings are opened; grids that would
// take every quad, lines of 1024 quads and rows of irregular quads are
// refused; the layout stops where no row is left.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

constexpr double kEps = 1e-9;

void grid_stage(ShapeScene& s)
{
    mv_hard_grid(s.m(), s.records, s.adjacency.data(), s.normals, s.lengths, s.classes.data(),
                 &s.counter);
}

// The islands of the polygons in [first, end), -1 for free ones.
std::set<int32_t> islands(ShapeScene& s, uint32_t first, uint32_t end)
{
    std::set<int32_t> out;
    for (uint32_t p = first; p < end; p++)
        out.insert(s.records[p].island);
    return out;
}

// Distinct values (rounded) of u (axis 0) or v (axis 1) over the polygons.
size_t distinct(ShapeScene& s, uint32_t first, uint32_t end, int axis)
{
    std::set<long long> values;
    for (uint32_t p = first; p < end; p++)
        for (int k = 0; k < 4; k++)
            values.insert(std::llround(s.records[p].uv[2 * k + axis] * 1e6));
    return values.size();
}

// Every UV edge of the listed quads as long as the 3D edge, within tolerance.
void expect_true_lengths(ShapeScene& s, uint32_t first, uint32_t end, double tolerance)
{
    for (uint32_t p = first; p < end; p++)
        for (uint32_t k = 0; k < 4; k++) {
            const double* uv = s.records[p].uv;
            double du = uv[2 * ((k + 1) % 4)] - uv[2 * k];
            double dv = uv[2 * ((k + 1) % 4) + 1] - uv[2 * k + 1];
            EXPECT_NEAR(std::sqrt(du * du + dv * dv), s.lengths[4 * p + k], tolerance)
                << "quad " << p << " corner " << k;
        }
}

TEST(MvHardGrid, FlatBlockBesideACubeBecomesOneGrid)
{
    // 5 x 3 unit quads (polygons 0 .. 14), then the cube (15 .. 20).
    ShapeScene s(t_concat(t_mesh_grid(5, 3), t_translate(t_mesh_cube(), 10, 0, 0)));
    s.classify();
    grid_stage(s);
    std::set<int32_t> block = islands(s, 0, 15);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_GE(*block.begin(), MV_ISLAND_FIRST);
    EXPECT_EQ(s.counter, (uint32_t)*block.begin() + 1);
    for (uint32_t p = 0; p < 15; p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::rectangle) << p;
    EXPECT_EQ(islands(s, 15, 21), std::set<int32_t>{MV_ISLAND_NONE});
    // Columns and rows share their lines.
    size_t us = distinct(s, 0, 15, 0), vs = distinct(s, 0, 15, 1);
    EXPECT_TRUE((us == 6 && vs == 4) || (us == 4 && vs == 6)) << us << " x " << vs;
    expect_true_lengths(s, 0, 15, kEps);
    s.expect_sound();
}

TEST(MvHardGrid, BlockAloneIsLeftToPlanes)
{
    ShapeScene s(t_mesh_grid(5, 3));
    s.classify();
    std::vector<uint32_t> before = t_link_values(s.adjacency);
    grid_stage(s);
    EXPECT_EQ(islands(s, 0, 15), std::set<int32_t>{MV_ISLAND_NONE});
    EXPECT_EQ(t_link_values(s.adjacency), before);
    mv_planes(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter, 0.9);
    for (uint32_t p = 0; p < 15; p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::plane);
}

TEST(MvHardGrid, FewerThanFourQuadsAreLeftAlone)
{
    ShapeScene s(t_concat(t_mesh_grid(3, 1), t_mesh_icosphere(0)));
    std::vector<uint32_t> before = t_link_values(s.adjacency);
    grid_stage(s);
    EXPECT_EQ(islands(s, 0, s.count()), std::set<int32_t>{MV_ISLAND_NONE});
    EXPECT_EQ(t_link_values(s.adjacency), before);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
}

TEST(MvHardGrid, CylinderBandIsOpenedAndLaidOutAsOneGrid)
{
    // 8 x 3 side quads (polygons 0 .. 23), the cube (24 .. 29), then the
    // triangles of the two split octagon caps. Marked as a mirror line, the
    // side edges of column 5 are where the ring opens.
    for (bool mirror_line : {false, true}) {
        SCOPED_TRACE(mirror_line ? "mirror line at column 5" : "no mark");
        ShapeScene s(t_concat(t_mesh_cylinder(8, 3, true), t_translate(t_mesh_cube(), 5, 0, 0)));
        s.classify();
        for (uint32_t k = 0; k < 3 && mirror_line; k++) {
            uint32_t c = 4 * (8 * k + 5) + 3;
            s.classes[c] = MvEdgeClass::mirror;
            s.classes[s.m()->neighbour[c]] = MvEdgeClass::mirror;
        }
        grid_stage(s);
        std::set<int32_t> band = islands(s, 0, 24);
        ASSERT_EQ(band.size(), 1u);
        EXPECT_GE(*band.begin(), MV_ISLAND_FIRST);
        for (uint32_t p = 0; p < 24; p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::rectangle) << p;
        // Opened along one line of side edges: three cut, the rest linked.
        uint32_t cut = 0, linked = 0;
        std::set<long long> cut_at;
        for (uint32_t c = 0; c < 96; c++) {
            const double* a = s.position(c);
            const double* b = s.position(mv_corner_next(s.m(), c));
            if (std::fabs(a[2] - b[2]) < kEps)
                continue; // a ring edge
            if (s.adjacency[c] == MV_LINK_OPEN) {
                cut++;
                cut_at.insert(std::llround(std::atan2(a[1], a[0]) * 4 / 3.14159265358979));
            } else {
                linked++;
            }
        }
        EXPECT_EQ(cut, 2u * 3);
        EXPECT_EQ(linked, 2u * 3 * 7);
        EXPECT_EQ(cut_at.size(), 1u);
        if (mirror_line) {
            EXPECT_EQ(cut_at, std::set<long long>{5 - 8}); // atan2 gives -3 pi / 4
        }
        // Eight columns of one chord each, three rows of a third.
        size_t us = distinct(s, 0, 24, 0), vs = distinct(s, 0, 24, 1);
        EXPECT_TRUE((us == 9 && vs == 4) || (us == 4 && vs == 9)) << us << " x " << vs;
        expect_true_lengths(s, 0, 24, kEps);
        s.expect_sound();
    }
}

// Per quad corner the mode-0 field the stage computes for uncut links:
// passable between two free quads, bounding at the open border.
std::vector<uint8_t> mode0(ShapeScene& s)
{
    std::vector<uint8_t> modes(s.m()->quad_corners);
    for (uint32_t c = 0; c < modes.size(); c++) {
        uint32_t across = s.m()->neighbour[c];
        bool free = across < s.m()->quad_corners && s.records[c / 4].island == MV_ISLAND_NONE &&
                    s.records[across / 4].island == MV_ISLAND_NONE;
        modes[c] = free ? 0 : s.adjacency[c] == MV_LINK_OPEN ? 1 : 3;
    }
    return modes;
}

TEST(MvGridTry, LinesOf1024QuadsMakeNoGrid)
{
    struct Case {
        uint32_t columns;
        bool grid;
    };
    for (const Case& k : {Case{1023, true}, Case{1024, false}, Case{1100, false}}) {
        SCOPED_TRACE(k.columns);
        ShapeScene s(t_concat(t_mesh_grid(k.columns, 2), t_mesh_cube()));
        std::vector<uint8_t> modes = mode0(s);
        std::vector<uint32_t> claimed(s.m()->quad_corners / 4);
        // The bottom edge of a quad in the middle of the first row.
        MvGridCandidate candidate{4 * (k.columns / 2), 0, 0.0};
        EXPECT_EQ(mv_grid_try(s.m(), s.records, s.adjacency.data(), s.normals, s.lengths,
                              modes.data(), claimed.data(), s.classes.data(), nullptr,
                              &candidate),
                  k.grid);
        if (k.grid) {
            EXPECT_NEAR(candidate.score, 1023.0 * 2.0, kEps);
        }
        EXPECT_EQ(islands(s, 0, s.count()), std::set<int32_t>{MV_ISLAND_NONE});
    }
}

// Two columns of unit quads, 6 rows, a row of trapezoids whose middle side
// is ratio times as long as the outer ones, 6 rows more; then a cube.
TMesh two_columns_with_trapezoids(double ratio)
{
    TMesh m;
    auto row = [&](double y0, double y1) {
        m.add_vertex(0, y0, 0);
        m.add_vertex(1, y1, 0);
        m.add_vertex(2, y0, 0);
    };
    for (uint32_t k = 0; k <= 6; k++)
        row(k, k);
    for (uint32_t k = 0; k <= 6; k++)
        row(7 + k, 6 + ratio + k);
    for (uint32_t k = 0; k < 13; k++)
        for (uint32_t j = 0; j < 2; j++) {
            uint32_t a = 3 * k + j;
            m.add_polygon({a, a + 1, a + 4, a + 3});
        }
    return t_concat(m, t_translate(t_mesh_cube(), 5, 0, 0));
}

TEST(MvHardGrid, RowOfIrregularQuadsStopsTheGrid)
{
    struct Case {
        const char* name;
        double ratio;
        MvPolygonClass trapezoid_class;
        bool split;
    };
    const Case cases[] = {
        {"sides 1 : 1.9 pass", 1.9, MvPolygonClass::unclassified, false},
        {"sides 1 : 2.5 stop", 2.5, MvPolygonClass::unclassified, true},
        {"flat-area quads stop above 1.3", 1.9, MvPolygonClass::soft_flat, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(two_columns_with_trapezoids(k.ratio));
        s.records[12].polygon_class = k.trapezoid_class;
        s.records[13].polygon_class = k.trapezoid_class;
        grid_stage(s);
        std::set<int32_t> below = islands(s, 0, 12), above = islands(s, 14, 26);
        ASSERT_EQ(below.size(), 1u);
        ASSERT_EQ(above.size(), 1u);
        EXPECT_GE(*below.begin(), MV_ISLAND_FIRST);
        EXPECT_GE(*above.begin(), MV_ISLAND_FIRST);
        if (k.split) {
            EXPECT_NE(*below.begin(), *above.begin());
            EXPECT_EQ(islands(s, 12, 14), std::set<int32_t>{MV_ISLAND_NONE});
        } else {
            EXPECT_EQ(islands(s, 0, 26), below);
        }
        s.expect_sound();
    }
}

TEST(MvGridLayout, StopsWhereNoRowIsLeft)
{
    // A 3 x 3 block whose top row already belongs to another island while
    // the links into it are still there: asked for three rows, the layout
    // finds the third taken, lays out two and cuts the grid off above them.
    ShapeScene s(t_concat(t_mesh_grid(3, 3), t_mesh_cube()));
    std::vector<uint8_t> modes = mode0(s);
    for (uint32_t p = 6; p < 9; p++)
        s.records[p].island = 7;
    uint32_t line[3] = {0, 4, 8}; // bottom edges of the first row
    const double columns[3] = {1, 1, 1};
    mv_grid_layout(s.m(), s.records, s.adjacency.data(), s.lengths, line, 3, 3, modes.data(),
                   columns, 5, 0);
    for (uint32_t p = 0; p < 6; p++) {
        EXPECT_EQ(s.records[p].island, 5) << p;
        for (double x : s.records[p].uv)
            EXPECT_TRUE(std::isfinite(x)) << p;
    }
    for (uint32_t p = 3; p < 6; p++)
        EXPECT_EQ(s.adjacency[4 * p + 2], MV_LINK_OPEN) << "top of quad " << p;
    s.counter = 8; // ids 5 and 7 were handed out by hand above
    s.expect_sound();
}

} // namespace

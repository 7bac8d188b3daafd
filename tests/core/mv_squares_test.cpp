// SQUARES: free rectangles, bars, trapezoids and right triangles become
// islands of their own laid along the UV axes; growth unfolds free
// neighbours of rectangle and plane polygons beside the shared edge and
// straightens them. Whatever does not fit keeps its record untouched, and
// the parts of a split input polygon are never taken apart.
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

TMesh one_polygon(const std::vector<std::vector<double>>& points)
{
    TMesh m;
    std::vector<uint32_t> polygon;
    for (const std::vector<double>& p : points)
        polygon.push_back(m.add_vertex(p[0], p[1], p[2]));
    m.add_polygon(polygon);
    return m;
}

void set_hard(ShapeScene& s, uint32_t polygon, uint32_t mask)
{
    uint32_t first = mv_polygon_first_corner(s.m(), polygon);
    for (uint32_t k = 0; k < mv_polygon_corner_count(s.m(), polygon); k++)
        if (mask >> k & 1)
            s.mesh->edge_flag[first + k] = MvEdgeFlag::hard;
}

void expect_uv(const MvPolygon& r, const std::vector<double>& uv)
{
    for (size_t k = 0; k < uv.size(); k++)
        EXPECT_NEAR(r.uv[k], uv[k], 1e-9) << "value " << k;
}

// A default cube out of CLASSIFY (every edge a cut, hard crease) is six
// unit rectangles laid from the origin, each an island of its own.
TEST(MvSquares, CubeBecomesSixRectangles)
{
    ShapeScene s(t_mesh_cube(), MvPolygonClass::unclassified);
    double* angles = mv_corner_angles(s.m());
    MvIslandAdjacency* cut =
        mv_classify(s.m(), s.records, s.normals, s.areas, s.lengths, angles);
    s.adjacency.assign(cut, cut + s.total());
    c_mem_free(cut, __FILE__, __LINE__);
    c_mem_free(angles, __FILE__, __LINE__);

    mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 6);
    EXPECT_EQ(s.islands().size(), 6u);
    for (uint32_t p = 0; p < 6; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::rectangle);
        expect_uv(s.records[p], {0, 0, 1, 0, 1, 1, 0, 1});
    }
    s.expect_sound();
}

// One free polygon, its hard edges given by mask, with no neighbour.
TEST(MvSquares, FreePolygonsLieAlongTheAxes)
{
    const double bar = (12 + std::hypot(12, 0.2)) / 2;
    struct Case {
        const char* name;
        std::vector<std::vector<double>> points;
        uint32_t hard;
        std::vector<double> uv; // empty: stays free, record untouched
    };
    const Case cases[] = {
        {"2 x 1 rectangle, hard long sides", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 0b0101,
         {0, 0, 2, 0, 2, 1, 0, 1}},
        {"same, turned in space", {{0, 0, 0}, {0, 0, 2}, {1, 1, 2}, {1, 1, 0}}, 0b0101,
         {0, 0, 2, 0, 2, std::sqrt(2.0), 0, std::sqrt(2.0)}},
        {"bar 12 long, ends 1 and 1.2", {{0, 0, 0}, {12, 0, 0}, {12, 1.2, 0}, {0, 1, 0}}, 0b0101,
         {0, 0, bar, 0, bar, 1.1, 0, 1.1}},
        {"right triangle, hard legs 3 and 4", {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, 0b101,
         {0, 0, 3, 0, 0, 4, 0, 2}},
        {"right triangle, a soft leg", {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, 0b001, {}},
        {"skew quad", {{0, 0, 0}, {2, 0.3, 0}, {2.5, 1.7, 0}, {-0.4, 1.8, 0}}, 0b0000, {}},
        // Right corners 3 and 0: corner 3 at the origin, edge 3 along u.
        {"right trapezoid", {{0, 0, 0}, {3, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 0b0000,
         {1, 0, 1, 3, 0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeScene s(one_polygon(c.points), MvPolygonClass::unclassified);
        set_hard(s, 0, c.hard);
        MvPolygon before = s.records[0];
        mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
        if (c.uv.empty()) {
            EXPECT_EQ(memcmp(&before, &s.records[0], sizeof(MvPolygon)), 0);
            EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
            continue;
        }
        EXPECT_EQ(s.records[0].island, MV_ISLAND_FIRST);
        EXPECT_EQ(s.records[0].polygon_class, MvPolygonClass::rectangle);
        expect_uv(s.records[0], c.uv);
        s.expect_sound();
    }
}

// A free quad with two hard opposite sides is laid as an axis-aligned
// rectangle of its mean width and height when its opposite sides agree
// within 5 % and its corners are within |cos| 0.3 of square, or when it is
// a bar (long sides together over ten times each short side); otherwise
// another layout keeps its own side lengths.
TEST(MvSquares, RectangleLimits)
{
    const double c29 = 0.29 / std::sqrt(1 - 0.29 * 0.29), c31 = 0.31 / std::sqrt(1 - 0.31 * 0.31);
    struct Case {
        const char* name;
        std::vector<std::vector<double>> points;
        bool rectangle;
    };
    const Case cases[] = {
        {"right side 1.04 times the left", {{0, 0, 0}, {2, 0, 0}, {2, 1.04, 0}, {0, 1, 0}}, true},
        {"right side 1.06 times the left", {{0, 0, 0}, {2, 0, 0}, {2, 1.06, 0}, {0, 1, 0}}, false},
        {"top 1.04 times the bottom", {{0, 0, 0}, {2, 0, 0}, {2.08, 1, 0}, {0, 1, 0}}, true},
        {"top 1.06 times the bottom", {{0, 0, 0}, {2, 0, 0}, {2.12, 1, 0}, {0, 1, 0}}, false},
        {"leaning by |cos| 0.29", {{0, 0, 0}, {2, 0, 0}, {2 + c29, 1, 0}, {c29, 1, 0}}, true},
        {"leaning by |cos| 0.31", {{0, 0, 0}, {2, 0, 0}, {2 + c31, 1, 0}, {c31, 1, 0}}, false},
        // Ends 1 and 1.2: a bar when its long sides add up to more than 12.
        {"bar 6.1 long", {{0, 0, 0}, {6.1, 0, 0}, {6.1, 1.2, 0}, {0, 1, 0}}, true},
        {"bar 5.9 long", {{0, 0, 0}, {5.9, 0, 0}, {5.9, 1.2, 0}, {0, 1, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeScene s(one_polygon(c.points), MvPolygonClass::unclassified);
        set_hard(s, 0, 0b0101);
        mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
        ASSERT_EQ(s.records[0].island, MV_ISLAND_FIRST);
        const double w = (s.lengths[0] + s.lengths[2]) / 2, h = (s.lengths[1] + s.lengths[3]) / 2;
        const double box[8] = {0, 0, w, 0, w, h, 0, h};
        double off = 0;
        for (uint32_t k = 0; k < 8; k++)
            off = std::fmax(off, std::fabs(s.records[0].uv[k] - box[k]));
        if (c.rectangle) {
            EXPECT_LT(off, 1e-12);
        } else {
            EXPECT_GT(off, 0.01);
        }
        s.expect_sound();
    }
}

// Straightening the side of a trapezoid on a short base would pull its
// corner past the other one: that layout is no fit, and nothing placed is
// ever folded or turned over.
TEST(MvSquares, StraighteningNeverTurnsATrapezoidOver)
{
    ShapeScene s(one_polygon({{0, 0, 0},
                              {0.0241732, 0, 0},
                              {-0.237633, 1.88362, 0},
                              {-1.03901, 1.88362, 0}}),
                 MvPolygonClass::unclassified);
    set_hard(s, 0, 0b1111);
    mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
    s.expect_sound();
}

// A right triangle whose hypotenuse is an inner edge of a split pentagon
// would be a right triangle to lay out; alone it would lose the inner edge.
TEST(MvSquares, PartsOfASplitPolygonStayTogether)
{
    ShapeScene s(one_polygon({{0, 4, 0}, {0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {1.5, 5, 0}}),
                 MvPolygonClass::unclassified);
    ASSERT_EQ(s.count(), 3u);
    set_hard(s, 0, 0b011); // its legs: edges 0-1 and 1-2
    ASSERT_EQ(s.m()->edge_flag[2], MvEdgeFlag::split_inner);
    mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
    for (uint32_t p = 0; p < 3; p++)
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
    s.expect_sound();
}

// Quad A (0,0)-(1,1) is a plane island whose UVs are turned by 10 degrees;
// B, free, shares A's right edge. B's far edge leans 10 degrees the other
// way in 3D: unfolded beside A it is nearly upright and is straightened.
TMesh plane_and_neighbour(const double b_far[2][2])
{
    TMesh m;
    const double points[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1},
                                 {b_far[0][0], b_far[0][1]}, {b_far[1][0], b_far[1][1]}};
    for (const double* p : points)
        m.add_vertex(p[0], p[1], 0);
    m.add_polygon({0, 1, 2, 3});
    m.add_polygon({1, 4, 5, 2});
    return m;
}

void lay_plane(ShapeScene& s, double turn)
{
    MvPolygon& a = s.records[0];
    a.island = MV_ISLAND_FIRST;
    a.polygon_class = MvPolygonClass::plane;
    for (uint32_t k = 0; k < 4; k++) {
        const double* p = mv_corner_position(s.m(), k);
        a.uv[2 * k] = p[0] * std::cos(turn) - p[1] * std::sin(turn);
        a.uv[2 * k + 1] = p[0] * std::sin(turn) + p[1] * std::cos(turn);
    }
    s.counter = MV_ISLAND_FIRST + 1;
    for (uint32_t c = 0; c < 4; c++)
        mv_link_cut(s.adjacency.data(), s.total(), c);
}

TEST(MvSquares, GrowthStraightensANeighbour)
{
    const double lean = 10 * kPi / 180;
    const double far[2][2] = {{2, -0.4}, {2 + 1.6 * std::sin(lean), -0.4 + 1.6 * std::cos(lean)}};
    ShapeScene s(plane_and_neighbour(far), MvPolygonClass::unclassified);
    lay_plane(s, lean);
    mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
    const MvPolygon& b = s.records[1];
    EXPECT_EQ(b.island, MV_ISLAND_FIRST + 1);
    EXPECT_EQ(b.polygon_class, MvPolygonClass::rectangle);
    // B's corners 1 and 2 are its far edge, now upright; corners 0 and 3
    // sit where A's corners 1 and 2 are.
    EXPECT_NEAR(b.uv[2], b.uv[4], 1e-12);
    EXPECT_NEAR(b.uv[0], s.records[0].uv[2], 1e-12);
    EXPECT_NEAR(b.uv[1], s.records[0].uv[3], 1e-12);
    EXPECT_NEAR(b.uv[6], s.records[0].uv[4], 1e-12);
    EXPECT_NEAR(b.uv[7], s.records[0].uv[5], 1e-12);
    s.expect_sound();
}

// A neighbour whose unfolded edges lie near no axis is not placed, and the
// attempt leaves no trace in its record.
TEST(MvSquares, FailedGrowthLeavesTheRecordUntouched)
{
    const double far[2][2] = {{2.2, -0.2}, {2.5, 1.4}};
    ShapeScene s(plane_and_neighbour(far), MvPolygonClass::unclassified);
    lay_plane(s, 0);
    MvPolygon before = s.records[1];
    EXPECT_FALSE(mv_square_grow(s.m(), s.records, s.adjacency.data(), s.lengths,
                                s.corner_of(0, 1, 2), &s.counter, 0));
    EXPECT_EQ(memcmp(&before, &s.records[1], sizeof(MvPolygon)), 0);
    mv_squares_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
    EXPECT_EQ(memcmp(&before, &s.records[1], sizeof(MvPolygon)), 0);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 1);
}

// One chain of growth goes at most ten steps beyond its first polygon, each
// step towards lower corner numbers: from the last quad of a row of 20 it
// lays out quads 18 down to 8. Quads a quarter unit wide grow the same.
TEST(MvSquares, GrowthChainIsBounded)
{
    for (double scale : {1.0, 0.25}) {
        SCOPED_TRACE(scale);
        ShapeScene s(t_scale(t_mesh_grid(20, 1), scale, scale, 1),
                     MvPolygonClass::unclassified);
        uint32_t last = 19, first = mv_polygon_first_corner(s.m(), last);
        mv_square_set_rectangle(s.m(), s.records, s.lengths, s.adjacency.data(), first,
                                (int32_t)s.counter++);
        EXPECT_TRUE(mv_square_grow(s.m(), s.records, s.adjacency.data(), s.lengths, first + 3,
                                   &s.counter, 0));
        for (uint32_t p = 0; p < 20; p++)
            EXPECT_EQ(s.records[p].island != MV_ISLAND_NONE, p >= 8) << p;
        EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 12);
        s.expect_sound();
    }
}

TEST(MvSquares, SnapMovesOnlyNearlyAxisAlignedPoints)
{
    struct Case {
        double a[2], b[2];
        bool moved;
        double out[2];
    };
    const Case cases[] = {
        {{1.005, 3}, {1, 0}, true, {1, 3}},   // nearly upright: u taken over
        {{3, 2.005}, {0, 2}, true, {3, 2}},   // nearly level: v taken over
        {{1.1, 3}, {1, 0}, false, {1.1, 3}},  // too far off
        {{1, 0}, {1, 0}, false, {1, 0}},      // no direction
    };
    for (const Case& c : cases) {
        double a[2] = {c.a[0], c.a[1]};
        EXPECT_EQ(mv_uv_snap_axis(a, c.b), c.moved);
        EXPECT_EQ(a[0], c.out[0]);
        EXPECT_EQ(a[1], c.out[1]);
    }
}

} // namespace

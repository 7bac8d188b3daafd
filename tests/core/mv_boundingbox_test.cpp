// Island outlines, hulls, frames and records on small hand-made UV layouts
// whose boxes and directions are known.
#include "tests/core/island_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Layout = TIslandLayout;

// Unit squares at (0,0), (1,0) and (0,1): an L.
TMesh l_shape()
{
    TMesh m = t_mesh_grid(2, 2);
    TMesh l;
    l.pos = m.pos;
    auto polygons = t_polygons(m);
    for (uint32_t p : {0u, 1u, 2u})
        l.add_polygon(polygons[p]);
    return l;
}

// Unit squares (i, i) and (i + 1, i): a stair of 2n - 1 squares along the
// diagonal whose border runs along the axes.
TMesh staircase(uint32_t n)
{
    TMesh m;
    auto at = [&](uint32_t x, uint32_t y) { return y * (n + 2) + x; };
    for (uint32_t y = 0; y <= n + 1; y++)
        for (uint32_t x = 0; x <= n + 1; x++)
            m.add_vertex(x, y, 0);
    for (uint32_t i = 0; i < n; i++) {
        m.add_polygon({at(i, i), at(i + 1, i), at(i + 1, i + 1), at(i, i + 1)});
        if (i + 1 < n)
            m.add_polygon({at(i + 1, i), at(i + 2, i), at(i + 2, i + 1), at(i + 1, i + 1)});
    }
    return m;
}

// A ring of nodes through the given points, as a walk would leave it.
std::vector<MvOutlineNode> ring(const std::vector<std::pair<double, double>>& points)
{
    std::vector<MvOutlineNode> nodes(points.size());
    for (size_t i = 0; i < points.size(); i++) {
        nodes[i] = {points[i].first, points[i].second, 0.0, &nodes[(i + 1) % points.size()],
                    (uint32_t)i};
    }
    for (size_t i = 0; i < points.size(); i++) {
        double du = nodes[i].next->u - nodes[i].u, dv = nodes[i].next->v - nodes[i].v;
        nodes[i].length = std::sqrt(du * du + dv * dv);
    }
    return nodes;
}

std::vector<std::pair<double, double>> walk(const MvOutlineNode* start, uint32_t count)
{
    std::vector<std::pair<double, double>> points;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next)
        points.push_back({p->u, p->v});
    EXPECT_EQ(p, start) << "the ring does not close after its count";
    return points;
}

double area_of(const double box[4])
{
    return (box[2] - box[0]) * (box[3] - box[1]);
}

TEST(MvOutline, QuadStripWalksItsBorderCounterClockwise)
{
    Layout strip(t_mesh_grid(3, 1));
    std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(strip.m()));
    uint32_t count = mv_island_outline_build(strip.m(), strip.polygons, nodes.data(),
                                             (uint32_t)nodes.size(), 0, strip.m()->neighbour);
    ASSERT_EQ(count, 8u);
    using P = std::pair<double, double>;
    EXPECT_EQ(walk(nodes.data(), count),
              (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 1}}));
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_DOUBLE_EQ(nodes[i].length, 1.0);
        EXPECT_EQ(strip.m()->neighbour[nodes[i].corner], MV_LINK_OPEN);
    }

    // Seen through an adjacency cut in the middle, the start's island is the
    // first two quads alone.
    std::vector<MvIslandAdjacency> cut = t_island_adjacency(strip.m());
    cut[cut[5]] = MV_LINK_OPEN; // quad 1's right side
    cut[5] = MV_LINK_OPEN;
    EXPECT_EQ(mv_island_outline_build(strip.m(), strip.polygons, nodes.data(),
                                      (uint32_t)nodes.size(), 0, cut.data()),
              6u);
}

TEST(MvOutline, OneQuadRingHasItsUvEdgeLengths)
{
    Layout quad(t_mesh_grid(1, 1));
    const double uv[8] = {0, 0, 3, 0, 3, 4, 0, 1};
    std::copy(uv, uv + 8, quad.polygons[0].uv);
    MvOutlineNode nodes[4];
    ASSERT_EQ(mv_island_outline_build(quad.m(), quad.polygons, nodes, 4, 0, quad.m()->neighbour),
              4u);
    const double lengths[4] = {3, 4, std::sqrt(9.0 + 9.0), 1};
    for (int i = 0; i < 4; i++)
        EXPECT_DOUBLE_EQ(nodes[i].length, lengths[i]);
}

TEST(MvOutline, RefusesWhatIsNoClosedBorder)
{
    Layout quad(t_mesh_grid(2, 1));
    const uint32_t total = mv_corner_total(quad.m());
    std::vector<MvOutlineNode> nodes(total);
    std::vector<MvIslandAdjacency> links = t_island_adjacency(quad.m());
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t capacity;
        uint32_t corner;
        uint32_t link;
    };
    const Case cases[] = {
        {"no start corner", MV_LINK_OPEN, total, 0, MV_LINK_OPEN},
        {"start out of range", total, total, 0, MV_LINK_OPEN},
        {"loop longer than the buffer", 0, 5, 0, MV_LINK_OPEN},
        // Corner 1's link points back at corner 0: the fan at vertex 1 turns
        // for ever without reaching a border edge.
        {"fan that never opens", 0, total, 1, 0},
        {"link out of range", 0, total, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MvIslandAdjacency> broken = links;
        if (c.link != MV_LINK_OPEN)
            broken[c.corner] = c.link;
        EXPECT_EQ(mv_island_outline_build(quad.m(), quad.polygons, nodes.data(), c.capacity,
                                          c.start, broken.data()),
                  0u);
    }
}

TEST(MvOutline, BoundsAndMinimumAreaRectangle)
{
    // A 4 x 1 rectangle turned by 30 degrees.
    const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    auto turned = [&](double x, double y) { return std::make_pair(x * c - y * s, x * s + y * c); };
    auto nodes = ring({turned(0, 0), turned(4, 0), turned(4, 1), turned(0, 1)});
    double dir[2] = {7, 7}, box[4] = {7, 7, 7, 7};
    mv_outline_min_area_rect(nodes.data(), 4, dir, box, 1e12);
    EXPECT_NEAR(dir[0], c, 1e-12);
    EXPECT_NEAR(dir[1], s, 1e-12);
    EXPECT_NEAR(area_of(box), 4.0, 1e-12);
    EXPECT_NEAR(box[2] - box[0], 4.0, 1e-12);

    // A limit no candidate beats leaves the preset untouched.
    double keep_dir[2] = {7, 7}, keep_box[4] = {7, 7, 7, 7};
    mv_outline_min_area_rect(nodes.data(), 4, keep_dir, keep_box, 4.0 - 1e-9);
    EXPECT_EQ(keep_dir[0], 7.0);
    EXPECT_EQ(keep_box[3], 7.0);

    // An empty ring gives the upright frame and an empty box.
    mv_outline_min_area_rect(nullptr, 0, keep_dir, keep_box, 1e12);
    EXPECT_EQ(keep_dir[0], 1.0);
    EXPECT_EQ(keep_dir[1], 0.0);
    EXPECT_EQ(keep_box[0], 0.0);
    EXPECT_EQ(keep_box[2], 0.0);

    // Zero-length edges propose no direction: a ring whose nodes coincide
    // pairwise still finds the rectangle's own frame, never a NaN one.
    auto doubled = ring({turned(0, 0), turned(0, 0), turned(4, 0), turned(4, 0), turned(4, 1),
                         turned(0, 1)});
    mv_outline_min_area_rect(doubled.data(), 6, dir, box, 1e12);
    EXPECT_TRUE(std::isfinite(dir[0]) && std::isfinite(dir[1]));
    EXPECT_NEAR(area_of(box), 4.0, 1e-12);
}

TEST(MvOutline, ConvexHull)
{
    using P = std::pair<double, double>;
    {
        SCOPED_TRACE("convex ring: starts at greatest u, greatest v among ties");
        auto nodes = ring({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
        uint32_t count = 4;
        MvOutlineNode* start = mv_outline_convex_hull(nodes.data(), &count);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(walk(start, count), (std::vector<P>{{2, 1}, {0, 1}, {0, 0}, {2, 0}}));
    }
    {
        SCOPED_TRACE("coinciding neighbours dropped, reflex corner of an L dropped");
        auto nodes = ring({{0, 0}, {0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {1, 2}, {0, 2}});
        uint32_t count = 8;
        MvOutlineNode* start = mv_outline_convex_hull(nodes.data(), &count);
        EXPECT_EQ(walk(start, count), (std::vector<P>{{2, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}}));
    }
    {
        SCOPED_TRACE("all nodes at one point: no hang, a closed ring left");
        auto nodes = ring({{1, 1}, {1, 1}, {1, 1}, {1, 1}});
        uint32_t count = 4;
        MvOutlineNode* start = mv_outline_convex_hull(nodes.data(), &count);
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 2u);
        walk(start, count);
    }
}

TEST(MvOutline, DominantAxis)
{
    double dir[2] = {7, 7}, box[4];
    {
        SCOPED_TRACE("rectangle: the first edge, reversed");
        auto nodes = ring({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
        ASSERT_TRUE(mv_outline_dominant_axis(nodes.data(), 4, dir, box));
        EXPECT_EQ(dir[0], -1.0);
        EXPECT_EQ(dir[1], 0.0);
        EXPECT_DOUBLE_EQ(area_of(box), 2.0);
    }
    {
        // Square with a corner cut off: the cut edge is the first candidate,
        // but only 1.4 of the outline's 11.4 runs along it.
        SCOPED_TRACE("later candidate");
        auto nodes = ring({{1, 0}, {0, 1}, {0, 3}, {3, 3}, {3, 0}});
        ASSERT_TRUE(mv_outline_dominant_axis(nodes.data(), 5, dir, box));
        EXPECT_DOUBLE_EQ(dir[0], 0.0);
        EXPECT_DOUBLE_EQ(std::fabs(dir[1]), 1.0);
    }
    {
        SCOPED_TRACE("regular hexagon: no axis holds half the outline");
        std::vector<std::pair<double, double>> points;
        for (int k = 0; k < 6; k++)
            points.push_back({std::cos(k * kPi / 3), std::sin(k * kPi / 3)});
        auto nodes = ring(points);
        dir[0] = 7;
        EXPECT_FALSE(mv_outline_dominant_axis(nodes.data(), 6, dir, box));
        EXPECT_EQ(dir[0], 7.0);
    }
    {
        SCOPED_TRACE("outline without length, and an empty one");
        auto nodes = ring({{1, 1}, {1, 1}, {1, 1}});
        EXPECT_FALSE(mv_outline_dominant_axis(nodes.data(), 3, dir, box));
        EXPECT_FALSE(mv_outline_dominant_axis(nullptr, 0, dir, box));
        EXPECT_EQ(dir[0], 7.0);
    }
}

TEST(MvOutline, UvEdgeMatches)
{
    // Two quads side by side share the edge of corners 1 and 7.
    Layout pair(t_mesh_grid(2, 1));
    ASSERT_EQ(pair.m()->neighbour[1], 7u);
    EXPECT_TRUE(mv_uv_edge_matches(pair.m(), pair.polygons, 1, 0.0));
    pair.polygons[1].uv[0] += 1e-3; // the far side's end at (1, 0) moves
    EXPECT_FALSE(mv_uv_edge_matches(pair.m(), pair.polygons, 1, 0.0));
    EXPECT_TRUE(mv_uv_edge_matches(pair.m(), pair.polygons, 1, 1.5e-3));
    EXPECT_FALSE(mv_uv_edge_matches(pair.m(), pair.polygons, 1, 0.5e-3));
    // Equal to the bound counts as within: a unit edge, an end moved by 0.5.
    pair.polygons[1].uv[0] = 1.5;
    EXPECT_TRUE(mv_uv_edge_matches(pair.m(), pair.polygons, 1, 0.5));
    // An open edge has no other side.
    EXPECT_FALSE(mv_uv_edge_matches(pair.m(), pair.polygons, 0, 1.0));
}

TEST(MvIslandRecords, OnePatchIslandAndRecordZero)
{
    // Island 1 is the whole grid, shifted to negative u; island 0 (set-aside
    // clones) and unassigned polygons must not leak into any record.
    TMesh grid = t_mesh_grid(3, 2);
    Layout patch(t_concat(t_translate(grid, -5, 0, 0), t_translate(grid, 10, 10, 0)), 0.0, 1);
    for (uint32_t p = 6; p < 12; p++)
        patch.polygons[p].island = p < 9 ? 0 : MV_ISLAND_NONE;
    uint32_t count = 99;
    MvIsland* records = mv_island_records_build(patch.m(), patch.polygons, patch.areas, &count,
                                                t_island_adjacency(patch.m()).data());
    ASSERT_EQ(count, 2u);
    const MvIsland& zero = records[0];
    EXPECT_FALSE(zero.valid);
    EXPECT_EQ(zero.start_corner, MV_LINK_OPEN);
    EXPECT_EQ(zero.polygon_area, 0.0);
    EXPECT_EQ(zero.packing_state, 0u);
    EXPECT_EQ(zero.box_area, 0.0);

    const MvIsland& one = records[1];
    EXPECT_TRUE(one.valid);
    EXPECT_EQ(one.min_u, -5.0);
    EXPECT_EQ(one.min_v, 0.0);
    EXPECT_EQ(one.size_u, 3.0);
    EXPECT_EQ(one.size_v, 2.0);
    EXPECT_EQ(one.box_area, 6.0);
    EXPECT_EQ(one.aspect, 1.5);
    EXPECT_DOUBLE_EQ(one.polygon_area, 6.0);
    EXPECT_EQ(one.dir_cos, 1.0);
    EXPECT_EQ(one.dir_sin, 0.0);
    // The border corner of least u, first in corner order: quad 0's corner 0
    // at (-5, 0), before its corner 3 and quad 3's corners at u = -5.
    EXPECT_EQ(one.start_corner, 0u);
    c_mem_free(records, __FILE__, __LINE__);
}

TEST(MvIslandRecords, ClosedIslandStaysInvalid)
{
    Layout cube(t_mesh_cube(), 0.0, 3);
    uint32_t count = 0;
    MvIsland* records = mv_island_records_build(cube.m(), cube.polygons, cube.areas, &count,
                                                t_island_adjacency(cube.m()).data());
    ASSERT_EQ(count, 4u);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_FALSE(records[i].valid);
        EXPECT_EQ(records[i].start_corner, MV_LINK_OPEN);
    }
    EXPECT_DOUBLE_EQ(records[3].polygon_area, 6.0);
    EXPECT_EQ(records[3].box_area, 0.0);
    c_mem_free(records, __FILE__, __LINE__);

    // No island at all: one record's worth of nothing, count 0.
    for (uint32_t p = 0; p < 6; p++)
        cube.polygons[p].island = MV_ISLAND_NONE;
    records = mv_island_records_build(cube.m(), cube.polygons, cube.areas, &count, nullptr);
    EXPECT_EQ(count, 0u);
    c_mem_free(records, __FILE__, __LINE__);
}

TEST(MvIslandRecords, StartCornersSkipIdsOutOfRange)
{
    Layout strip(t_mesh_grid(3, 1), 0.0, 7);
    strip.polygons[0].island = 1;
    std::vector<MvIsland> records(2);
    for (MvIsland& r : records)
        r.start_corner = MV_LINK_OPEN;
    mv_island_start_corners(strip.m(), strip.polygons, strip.m()->neighbour, records.data(), 2);
    EXPECT_EQ(records[0].start_corner, MV_LINK_OPEN);
    EXPECT_EQ(records[1].start_corner, 0u); // quad 0's first corner, at u = 0
}

TEST(MvIslandOrient, LShapeTurnsOntoItsAxes)
{
    Layout l(l_shape(), kPi / 6);
    const uint32_t total = mv_corner_total(l.m());
    std::vector<MvOutlineNode> nodes(total);
    MvIsland record = {};
    record.packing_state = 5;
    mv_island_orient(&record, l.m(), l.polygons, l.areas, nodes.data(), total, 0,
                     l.m()->neighbour);
    EXPECT_TRUE(l.axis_aligned());
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.start_corner, 0u);
    EXPECT_EQ(record.dir_cos, 1.0);
    EXPECT_EQ(record.dir_sin, 0.0);
    EXPECT_NEAR(record.size_u, 2.0, 1e-12);
    EXPECT_NEAR(record.size_v, 2.0, 1e-12);
    EXPECT_NEAR(record.box_area, 4.0, 1e-12);
    EXPECT_DOUBLE_EQ(record.polygon_area, 3.0);
    std::vector<double> box = l.box();
    EXPECT_NEAR(box[0], record.min_u, 1e-12);
    EXPECT_NEAR(box[2] - box[0], 2.0, 1e-12);
    EXPECT_EQ(record.packing_state, 5u); // the packer's field is the packer's

    // A start corner out of range changes nothing.
    MvIsland before = record;
    mv_island_orient(&record, l.m(), l.polygons, l.areas, nodes.data(), total, total,
                     l.m()->neighbour);
    EXPECT_EQ(record.box_area, before.box_area);
}

TEST(MvIslandOrientationScore, LShapeBoxAndDirection)
{
    // Turned by 30 degrees, the L's upright box is 7.46; along its own edges
    // it is 2 x 2.
    Layout l(l_shape(), kPi / 6);
    std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(l.m()));
    std::vector<uint32_t> list = l.all();
    double dir[2], area = 0;
    ASSERT_TRUE(mv_island_orientation_score(l.m(), l.polygons, l.lengths, l.m()->neighbour,
                                            nullptr, list.data(), 3, nodes.data(),
                                            (uint32_t)nodes.size(), dir, &area));
    EXPECT_NEAR(area, 4.0, 1e-12);
    EXPECT_NEAR(dir[0] * dir[0] + dir[1] * dir[1], 1.0, 1e-12);
    // The direction is one of the L's own axes: 30 degrees up to quarter turns.
    double angle = std::atan2(dir[1], dir[0]) - kPi / 6;
    double quarter = angle / (kPi / 2);
    EXPECT_NEAR(quarter, std::round(quarter), 1e-9);

    // The stage turns it by that direction.
    mv_bounding_box_stage(l.m(), l.polygons, l.lengths, t_island_adjacency(l.m()).data(),
                          nullptr);
    EXPECT_TRUE(l.axis_aligned());
    std::vector<double> box = l.box();
    EXPECT_NEAR((box[2] - box[0]) * (box[3] - box[1]), 4.0, 1e-12);
}

TEST(MvIslandOrientationScore, WeightsDecideWhetherToTurn)
{
    struct Case {
        const char* name;
        uint32_t steps;
        double length_factor; // 3D lengths against UV lengths
        bool turn;
    };
    // The stair's border runs along the axes at full length (weight 11)
    // unless its 3D lengths are doubled; turning it by 45 degrees shrinks its
    // box by n / 3.
    const Case cases[] = {
        {"aligned border, box shrinks 2.7 times", 8, 1.0, false},
        {"unaligned border, box shrinks 2.7 times", 8, 2.0, true},
        {"aligned border, box shrinks 13.3 times", 40, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout stair(staircase(c.steps));
        for (uint32_t k = 0; k < mv_corner_total(stair.m()); k++)
            stair.lengths[k] *= c.length_factor;
        std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(stair.m()));
        std::vector<uint32_t> list = stair.all();
        double dir[2], area = 0;
        bool turn = mv_island_orientation_score(
            stair.m(), stair.polygons, stair.lengths, stair.m()->neighbour, nullptr, list.data(),
            (uint32_t)list.size(), nodes.data(), (uint32_t)nodes.size(), dir, &area);
        EXPECT_EQ(turn, c.turn);
        const double n = c.steps;
        EXPECT_NEAR(area, c.turn ? 3 * n : n * n, 1e-9);
        if (c.turn) {
            EXPECT_NEAR(std::fabs(dir[0]), std::sqrt(0.5), 1e-12);
        }
    }
}

TEST(MvIslandOrientationScore, ClassesThatNeverTurn)
{
    struct Case {
        const char* name;
        MvPolygonClass seed;
        MvPolygonClass later;
    };
    // Turned along its own edges, the L would shrink from 6.1 to 4.
    const Case cases[] = {
        {"tube seed", MvPolygonClass::tube, MvPolygonClass::patch},
        {"strip polygon later in the list", MvPolygonClass::patch, MvPolygonClass::strip},
        {"rectangle seed: no border length before the scan stops", MvPolygonClass::rectangle,
         MvPolygonClass::patch},
        // The border before it counts, but the bar is eightfold.
        {"rectangle polygon later in the list", MvPolygonClass::patch,
         MvPolygonClass::rectangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l(l_shape(), kPi / 6);
        l.polygons[0].polygon_class = c.seed;
        l.polygons[2].polygon_class = c.later;
        std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(l.m()));
        std::vector<uint32_t> list = l.all();
        double dir[2], area = 0;
        EXPECT_FALSE(mv_island_orientation_score(l.m(), l.polygons, l.lengths, l.m()->neighbour,
                                                 nullptr, list.data(), 3, nodes.data(),
                                                 (uint32_t)nodes.size(), dir, &area));
        // Each reports the island's upright UV box.
        std::vector<double> box = l.box();
        EXPECT_NEAR(area, (box[2] - box[0]) * (box[3] - box[1]), 1e-12);
        EXPECT_GT(area, 6.0);
        EXPECT_EQ(dir[0], 1.0);
        EXPECT_EQ(dir[1], 0.0);
    }

    // No border corner at all, or nothing listed: 1e19, not turned.
    Layout cube(t_mesh_cube(), kPi / 6);
    std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(cube.m()));
    std::vector<uint32_t> list = cube.all();
    double dir[2], area = 0;
    for (uint32_t count : {6u, 0u}) {
        EXPECT_FALSE(mv_island_orientation_score(cube.m(), cube.polygons, cube.lengths,
                                                 cube.m()->neighbour, nullptr, list.data(),
                                                 count, nodes.data(), (uint32_t)nodes.size(),
                                                 dir, &area));
        EXPECT_EQ(area, 1e19);
    }
}

TEST(MvIslandOrientationScore, SoftIslandWithUprightSeamNeedsHalfTheBox)
{
    // A 4 x h strip of soft polygons, turned by 30 degrees. Turning it back
    // shrinks its box to 4 h: from 11.4 to 4 for h = 1 (by more than half),
    // from 19.6 to 10 for h = 2.5 (by less than half). An inner seam of
    // edge class 7 that runs exactly along v doubles the bar.
    struct Case {
        const char* name;
        double height;
        bool upright_seam;
        bool turn;
    };
    const Case cases[] = {
        {"shrinks by more than half", 1.0, false, true},
        {"shrinks by more than half, upright seam", 1.0, true, true},
        {"shrinks by less than half", 2.5, false, true},
        {"shrinks by less than half, upright seam", 2.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMesh strip = t_mesh_grid(4, 1);
        for (size_t i = 1; i < strip.pos.size(); i += 3)
            strip.pos[i] *= c.height;
        Layout soft(strip, kPi / 6, 2, MvPolygonClass::soft);
        std::vector<MvEdgeClass> classes(mv_corner_total(soft.m()), MvEdgeClass::plain);
        classes[1] = MvEdgeClass::mirror; // quad 0's right side, an inner edge
        if (c.upright_seam)
            soft.polygons[0].uv[2] = soft.polygons[0].uv[4];
        std::vector<MvOutlineNode> nodes(mv_outline_island_capacity(soft.m()));
        std::vector<uint32_t> list = soft.all();
        double dir[2];
        EXPECT_EQ(mv_island_orientation_score(soft.m(), soft.polygons, soft.lengths,
                                              soft.m()->neighbour, classes.data(), list.data(),
                                              (uint32_t)list.size(), nodes.data(),
                                              (uint32_t)nodes.size(), dir, nullptr),
                  c.turn);
    }
}

TEST(MvBoundingBoxStage, LeavesWhatMustNotTurn)
{
    {
        SCOPED_TRACE("closed island");
        Layout cube(t_mesh_cube(), kPi / 6);
        std::vector<MvPolygon> before(cube.polygons, cube.polygons + 6);
        mv_bounding_box_stage(cube.m(), cube.polygons, cube.lengths,
                              t_island_adjacency(cube.m()).data(), nullptr);
        for (uint32_t p = 0; p < 6; p++)
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(cube.polygons[p].uv[k], before[p].uv[k]);
    }
    {
        SCOPED_TRACE("island 0 and polygons without an island");
        Layout l(l_shape(), kPi / 6, 0);
        l.polygons[1].island = MV_ISLAND_NONE;
        std::vector<MvPolygon> before(l.polygons, l.polygons + 3);
        mv_bounding_box_stage(l.m(), l.polygons, l.lengths, nullptr, nullptr);
        for (uint32_t p = 0; p < 3; p++)
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(l.polygons[p].uv[k], before[p].uv[k]);
    }
    {
        SCOPED_TRACE("turning by (1, 0)");
        MvPolygon polygon = {};
        for (int k = 0; k < 8; k++)
            polygon.uv[k] = k * 0.37 - 1;
        MvPolygon before = polygon;
        mv_polygon_uv_turn(&polygon, 1.0, 0.0);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(polygon.uv[k], before.uv[k]);
    }
}

// ---------------------------------------------------------------------------
// Long outlines take other paths than short ones (a monotone chain for the
// hull, rotating calipers for the boxes, a window over edge angles for the
// dominant axis). Below, each is held against the plain quadratic scans it
// stands in for, on random and degenerate rings: the same hull nodes, links,
// start and count, the same directions and boxes to the last bit.

// The gift wrap the hull ran before, as it was.
MvOutlineNode* plain_hull(MvOutlineNode* start, uint32_t* count)
{
    if (start == nullptr || *count == 0)
        return start;
    uint32_t n = *count;
    MvOutlineNode* p = start;
    for (uint32_t step = 0; step < n && n > 1; step++) {
        MvOutlineNode* next = p->next;
        double du = next->u - p->u, dv = next->v - p->v;
        if (du * du + dv * dv <= 0) {
            p->next = next->next;
            n--;
        } else {
            p = next;
        }
    }
    MvOutlineNode* best = p;
    MvOutlineNode* s = p->next;
    for (uint32_t i = 1; i < n; i++, s = s->next)
        if (s->u > best->u || (s->u == best->u && s->v > best->v))
            best = s;
    p = best;
    for (uint32_t done = 0; done < n; done++) {
        MvOutlineNode* r = p->next;
        uint32_t dropped = 0;
        uint32_t k = 1;
        for (MvOutlineNode* t = r->next; t != p && k < n; t = t->next, k++) {
            double turn = (r->v - p->v) * (t->u - p->u) - (t->v - p->v) * (r->u - p->u);
            if (turn > 0) {
                p->next = t;
                r = t;
                dropped = k;
            }
        }
        n -= dropped;
        p = p->next;
    }
    *count = n;
    return best;
}

// Every edge's box by the plain scan.
bool plain_min_area_rect(const MvOutlineNode* start, uint32_t count, double dir[2],
                         double box[4], double limit)
{
    bool found = false;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next) {
        double d[2], candidate[4];
        if (!mv_uv_unit_direction(p->u, p->v, p->next->u, p->next->v, d))
            continue;
        mv_outline_bounds_along(start, count, d, candidate);
        double area = area_of(candidate);
        if (area < limit) {
            dir[0] = d[0];
            dir[1] = d[1];
            for (int k = 0; k < 4; k++)
                box[k] = candidate[k];
            limit = area;
            found = true;
        }
    }
    return found;
}

// Every candidate against every edge.
bool plain_dominant_axis(const MvOutlineNode* start, uint32_t count, double dir[2],
                         double box[4])
{
    double perimeter = 0.0;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next)
        perimeter += p->length;
    if (!(perimeter > 0) || !std::isfinite(perimeter))
        return false;
    const MvOutlineNode* candidate = start;
    for (uint32_t i = 0; i < count; i++, candidate = candidate->next) {
        double d[2];
        if (!mv_uv_unit_direction(candidate->next->u, candidate->next->v, candidate->u,
                                  candidate->v, d))
            continue;
        double sum = 0.0;
        const MvOutlineNode* e = candidate;
        for (uint32_t j = 0; j < count; j++, e = e->next) {
            double ed[2];
            if (mv_uv_unit_direction(e->next->u, e->next->v, e->u, e->v, ed)) {
                double along = ed[0] * d[0] + ed[1] * d[1];
                double across = ed[1] * d[0] - ed[0] * d[1];
                if ((along > -0.04 && along < 0.04) || (across > -0.04 && across < 0.04))
                    sum += e->length;
            }
            if (sum * 1.9 >= perimeter) {
                dir[0] = d[0];
                dir[1] = d[1];
                mv_outline_bounds_along(start, count, dir, box);
                return true;
            }
        }
    }
    return false;
}

using Points = std::vector<std::pair<double, double>>;

bool same_bits(const double* a, const double* b, int n)
{
    return std::memcmp(a, b, sizeof(double) * n) == 0;
}

void expect_axis_like_plain_scan(const Points& points)
{
    const uint32_t n = (uint32_t)points.size();
    auto outline = ring(points);
    double my_dir[2] = {7, 7}, my_box[4] = {7, 7, 7, 7};
    double plain_dir[2] = {7, 7}, plain_box[4] = {7, 7, 7, 7};
    EXPECT_EQ(mv_outline_dominant_axis(outline.data(), n, my_dir, my_box),
              plain_dominant_axis(outline.data(), n, plain_dir, plain_box));
    EXPECT_TRUE(same_bits(my_dir, plain_dir, 2));
    EXPECT_TRUE(same_bits(my_box, plain_box, 4));
}

// Runs both hulls, both box searches on the hull (and on the ring itself
// when it is convex) and both axis searches, expecting the same answers.
void expect_like_plain_scans(const Points& points, bool convex)
{
    const uint32_t n = (uint32_t)points.size();
    {
        auto mine = ring(points), plain = ring(points);
        uint32_t my_count = n, plain_count = n;
        MvOutlineNode* my_start = mv_outline_convex_hull(mine.data(), &my_count);
        MvOutlineNode* plain_start = plain_hull(plain.data(), &plain_count);
        ASSERT_EQ(my_start - mine.data(), plain_start - plain.data());
        ASSERT_EQ(my_count, plain_count);
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(mine[i].next - mine.data(), plain[i].next - plain.data()) << "node " << i;
        for (double limit : {1e300, 0.5 * area_of(std::array<double, 4>{0, 0, 1, 1}.data())}) {
            double my_dir[2] = {7, 7}, my_box[4] = {7, 7, 7, 7};
            double plain_dir[2] = {7, 7}, plain_box[4] = {7, 7, 7, 7};
            EXPECT_EQ(mv_outline_min_area_rect(my_start, my_count, my_dir, my_box, limit),
                      plain_min_area_rect(my_start, my_count, plain_dir, plain_box, limit));
            EXPECT_TRUE(same_bits(my_dir, plain_dir, 2));
            EXPECT_TRUE(same_bits(my_box, plain_box, 4));
        }
    }
    auto outline = ring(points);
    if (convex) {
        double my_dir[2] = {7, 7}, my_box[4] = {7, 7, 7, 7};
        double plain_dir[2] = {7, 7}, plain_box[4] = {7, 7, 7, 7};
        EXPECT_EQ(mv_outline_min_area_rect(outline.data(), n, my_dir, my_box, 1e300),
                  plain_min_area_rect(outline.data(), n, plain_dir, plain_box, 1e300));
        EXPECT_TRUE(same_bits(my_dir, plain_dir, 2));
        EXPECT_TRUE(same_bits(my_box, plain_box, 4));
    }
    expect_axis_like_plain_scan(points);
}

// Points on an ellipse at sorted random angles, turned and moved.
Points ellipse(std::mt19937& random, uint32_t n, double rx, double ry, double turn, double at_u,
               double at_v)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> angles(n);
    for (double& a : angles)
        a = 2 * kPi * unit(random);
    std::sort(angles.begin(), angles.end());
    Points points;
    for (double a : angles) {
        double x = rx * std::cos(a), y = ry * std::sin(a);
        points.push_back({at_u + x * std::cos(turn) - y * std::sin(turn),
                          at_v + x * std::sin(turn) + y * std::cos(turn)});
    }
    return points;
}

// A star: a radius between 0.3 and 1 at each of n sorted random angles.
Points star(std::mt19937& random, uint32_t n)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Points points = ellipse(random, n, 1, 1, 0, 0, 0);
    for (auto& p : points) {
        double r = 0.3 + 0.7 * unit(random);
        p = {p.first * r, p.second * r};
    }
    return points;
}

// The regular n-gon on the unit circle, from angle 0, as the pipeline's
// flattened n-gons and fans lie.
Points regular(uint32_t n, double at_u, double at_v)
{
    Points points;
    for (uint32_t i = 0; i < n; i++)
        points.push_back({at_u + std::cos(2 * kPi * i / n), at_v + std::sin(2 * kPi * i / n)});
    return points;
}

// A w x h rectangle with `per_side` nodes on each side, turned.
Points rectangle(uint32_t per_side, double w, double h, double turn)
{
    Points points;
    const double corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    for (int side = 0; side < 4; side++)
        for (uint32_t k = 0; k < per_side; k++) {
            double t = (double)k / per_side;
            double x = corners[side][0] + t * (corners[side + 1][0] - corners[side][0]);
            double y = corners[side][1] + t * (corners[side + 1][1] - corners[side][1]);
            points.push_back({x * std::cos(turn) - y * std::sin(turn),
                              x * std::sin(turn) + y * std::cos(turn)});
        }
    return points;
}

// 64 nodes on the circle of centre (1, 0) through the origin, from (0, 0)
// counterclockwise to (1, 1): seen along the last edge's direction
// (-1, -1) / sqrt 2 the origin gives -0 and (1, -1) gives +0, the box's
// greatest value, which must come from the node met first.
Points circle_with_signed_zero_tie()
{
    Points points = {{0, 0}, {1, -1}};
    for (uint32_t k = 1; k < 62; k++) {
        double a = 1.5 * kPi + kPi * k / 62;
        points.push_back({1 + std::cos(a), std::sin(a)});
    }
    points.push_back({1, 1});
    return points;
}

// The regular n-gon with the midpoint of every third edge added, pulled in
// by `inward` of its radius (0: on the edge, as far as rounding allows).
Points with_midpoints(uint32_t n, double inward, double turn)
{
    Points corners = regular(n, 0, 0), points;
    for (uint32_t i = 0; i < n; i++) {
        auto a = corners[i], b = corners[(i + 1) % n];
        auto turned = [&](double x, double y) {
            return std::make_pair(x * std::cos(turn) - y * std::sin(turn),
                                  x * std::sin(turn) + y * std::cos(turn));
        };
        points.push_back(turned(a.first, a.second));
        if (i % 3 == 0)
            points.push_back(turned(0.5 * (a.first + b.first) * (1 - inward),
                                    0.5 * (a.second + b.second) * (1 - inward)));
    }
    return points;
}

TEST(MvOutlineLong, ConvexRingsLikeThePlainScans)
{
    std::mt19937 random(7);
    struct Case {
        const char* name;
        Points points;
    };
    const Case cases[] = {
        {"ellipse", ellipse(random, 300, 2.0, 0.7, 0.3, 0.0, 0.0)},
        {"ellipse far from the origin", ellipse(random, 500, 1.0, 0.2, 1.1, 3e6, -2e6)},
        {"small ellipse", ellipse(random, 200, 1e-7, 3e-7, 2.0, 1e-3, 5.0)},
        {"regular 4000-gon", regular(4000, 0.0, 0.0)},
        {"regular 1000-gon far away", regular(1000, 1e5, 1e5)},
        {"regular 64-gon", regular(64, 0.5, 0.5)},
        {"square", regular(4, 0, 0)},
        {"circle through (0, 0) and (1, -1): along (-1, -1) both give 0, -0 first",
         circle_with_signed_zero_tie()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_like_plain_scans(c.points, true);
        // Wound the other way round the wrap keeps only part of the ring.
        Points reversed(c.points.rbegin(), c.points.rend());
        expect_like_plain_scans(reversed, false);
    }
}

TEST(MvOutlineLong, ConcaveAndDegenerateRingsLikeThePlainScans)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        const char* name;
        Points points;
    };
    std::vector<Case> cases = {
        {"star", star(random, 400)},
        {"star of 64", star(random, 64)},
        {"upright rectangle, collinear runs", rectangle(30, 3, 1, 0)},
        {"turned rectangle, collinear runs", rectangle(40, 3, 1, 0.5)},
        {"tiny ring", {{0, 0}, {1, 0}, {0, 1}}},
        {"two nodes", {{0, 0}, {1, 1}}},
        {"one node", {{0.5, 0.5}}},
    };
    {
        // Every fifth node doubled in place, every seventh met again later.
        Points points = ellipse(random, 200, 1, 1, 0, 0, 0), doubled;
        for (uint32_t i = 0; i < points.size(); i++) {
            doubled.push_back(points[i]);
            if (i % 5 == 0)
                doubled.push_back(points[i]);
            if (i % 7 == 0 && i + 20 < points.size())
                doubled.push_back(points[i + 20]);
        }
        cases.push_back({"coinciding nodes", doubled});
    }
    {
        Points line;
        for (uint32_t i = 0; i < 100; i++)
            line.push_back({0.1 * i, 0.3 * i + 1});
        for (uint32_t i = 100; i-- > 1;)
            line.push_back({0.1 * i - 0.05, 0.3 * i - 0.15 + 1});
        cases.push_back({"all on one line, out and back", line});
    }
    {
        Points scatter;
        for (uint32_t i = 0; i < 300; i++)
            scatter.push_back({unit(random), unit(random)});
        cases.push_back({"random points in random order", scatter});
    }
    {
        // A convex ring with one node a hair inside an edge, and one on it.
        Points points = regular(200, 0, 0);
        auto mid = [&](uint32_t i, double inward) {
            auto a = points[i], b = points[i + 1];
            return std::make_pair(0.5 * (a.first + b.first) * (1 - inward),
                                  0.5 * (a.second + b.second) * (1 - inward));
        };
        points.insert(points.begin() + 51, mid(50, 1e-15));
        points.insert(points.begin() + 11, mid(10, 0.0));
        cases.push_back({"nodes on and next to a hull edge", points});
    }
    for (double turn : {0.0, 0.3, 1.0})
        for (double inward : {0.0, 1e-16, 1e-14, 1e-9})
            cases.push_back({"midpoints on or next to hull edges", with_midpoints(150, inward, turn)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_like_plain_scans(c.points, false);
    }
}

TEST(MvOutlineLong, DominantAxisAtTheBandsEdge)
{
    // Random walks whose steps run along an axis, at the band's edge
    // (asin 0.04, and a hair either side) or anywhere, closed by a last
    // step: the sums of the counted edges land on both sides of the bar.
    const double band = std::asin(0.04);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (uint32_t round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const uint32_t n = 64 + round * 13;
        const double axis = round % 3 == 0 ? 0.0 : 2 * kPi * unit(random);
        const double share = 0.3 + 0.5 * unit(random);
        Points points;
        double u = 0, v = 0;
        for (uint32_t i = 0; i + 1 < n; i++) {
            points.push_back({u, v});
            double pick = unit(random), angle;
            if (pick < share)
                angle = axis + kPi / 2 * std::floor(4 * unit(random));
            else if (pick < share + 0.2)
                angle = axis + (unit(random) < 0.5 ? -1 : 1) *
                                   (band + (std::floor(3 * unit(random)) - 1) * 1e-16);
            else
                angle = 2 * kPi * unit(random);
            double length = 0.1 + unit(random);
            u += length * std::cos(angle);
            v += length * std::sin(angle);
        }
        points.push_back({u, v});
        expect_axis_like_plain_scan(points);
    }
    {
        SCOPED_TRACE("staircase: the axis holds the whole outline");
        Points points;
        for (uint32_t i = 0; i < 50; i++)
            points.insert(points.end(), {{i, i}, {i + 1.0, i}});
        points.push_back({50, 50});
        points.push_back({0, 50});
        auto nodes = ring(points);
        double dir[2], box[4];
        ASSERT_TRUE(mv_outline_dominant_axis(nodes.data(), (uint32_t)points.size(), dir, box));
        EXPECT_EQ(dir[0], -1.0);
        EXPECT_EQ(dir[1], 0.0);
        EXPECT_EQ(area_of(box), 2500.0);
    }
}

} // namespace

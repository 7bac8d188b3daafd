// Island outlines, hulls, frames and records on small hand-made UV layouts
// whose boxes and directions are known.
#include "tests/core/island_layouts.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace

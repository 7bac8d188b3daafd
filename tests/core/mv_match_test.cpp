// Match: a small right-triangle island moves into the empty corner of a
// larger one's box, hypotenuse facing hypotenuse, when the table of holes
// has one a few steps larger than its own corner and the move keeps the
// spacing from the larger island; other islands stay. Moves are logged and
// can be taken back, and through the pipeline nested islands keep the gap
// the layout keeps between boxes.
#include "tests/core/island_layouts.h"
#include "tests/uvcheck/uvcheck.h"

#include <gtest/gtest.h>

#include "core/mv_api.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A right triangle with legs a along +u and b along +v from (x, 0), wound so
// that its outline starts at the top of the vertical leg: the hypotenuse
// is the edge from the last outline node back to the first.
TMesh right_triangle(double a, double b, double x)
{
    TMesh m;
    m.add_vertex(x + a, 0, 0);
    m.add_vertex(x, b, 0);
    m.add_vertex(x, 0, 0);
    m.add_polygon({0, 1, 2});
    return m;
}

TMesh right_triangle(double leg, double x) { return right_triangle(leg, leg, x); }

TMesh square(double side, double x)
{
    return t_translate(t_scale(t_mesh_grid(1, 1), side, side, 1), x, 0, 0);
}

// The right triangle of right_triangle(leg, x) made of a quad and a
// triangle: the corner of legs 0.3 x leg at the right angle is the
// triangle, the rest a quad whose far side is the whole hypotenuse.
TMesh right_triangle_of_quad(double leg, double x)
{
    TMesh m;
    m.add_vertex(x, 0, 0);
    m.add_vertex(x + 0.3 * leg, 0, 0);
    m.add_vertex(x + leg, 0, 0);
    m.add_vertex(x, leg, 0);
    m.add_vertex(x, 0.3 * leg, 0);
    m.add_polygon({1, 2, 3, 4});
    m.add_polygon({0, 1, 4});
    return m;
}

// Islands 2, 3, ... one per polygon of the joined meshes (or the ids given,
// one per polygon), with records.
struct Match {
    TIslandLayout layout;
    std::vector<MvIslandAdjacency> adjacency;
    MvIsland* records = nullptr;
    uint32_t count = 0;

    explicit Match(const TMesh& mesh, const std::vector<int32_t>& ids = {})
        : layout(mesh, 0.0, 2, MvPolygonClass::single), adjacency(t_island_adjacency(layout.m()))
    {
        for (uint32_t p = 0; p < layout.polygon_count(); p++)
            layout.polygons[p].island = ids.empty() ? 2 + (int32_t)p : ids[p];
        records = mv_island_records_build(layout.m(), layout.polygons, layout.areas, &count,
                                          adjacency.data());
    }
    ~Match() { c_mem_free(records, __FILE__, __LINE__); }
    void run(double spacing = 0.001, MvMatchLog* log = nullptr)
    {
        mv_match_islands(layout.m(), layout.polygons, records, count, spacing, adjacency.data(),
                         log);
    }
};

double point_segment(const double* p, const double* a, const double* b)
{
    const double du = b[0] - a[0], dv = b[1] - a[1], l2 = du * du + dv * dv;
    double t = l2 > 0 ? ((p[0] - a[0]) * du + (p[1] - a[1]) * dv) / l2 : 0;
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(p[0] - a[0] - t * du, p[1] - a[1] - t * dv);
}

// The least distance between the outlines of two UV triangles that do not
// overlap.
double triangle_distance(const MvPolygon& a, const MvPolygon& b)
{
    double d = HUGE_VAL;
    for (uint32_t i = 0; i < 3; i++)
        for (uint32_t k = 0; k < 3; k++) {
            d = std::fmin(d, point_segment(&a.uv[2 * i], &b.uv[2 * k], &b.uv[2 * ((k + 1) % 3)]));
            d = std::fmin(d, point_segment(&b.uv[2 * i], &a.uv[2 * k], &a.uv[2 * ((k + 1) % 3)]));
        }
    return d;
}

TEST(MvMatch, SmallerRightTriangleMovesIntoTheEmptyCorner)
{
    Match m(t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)));
    const double area = m.records[2].polygon_area + m.records[3].polygon_area;
    m.run();
    EXPECT_FALSE(m.records[3].valid);
    EXPECT_TRUE(m.records[2].valid);
    EXPECT_EQ(m.layout.polygons[1].island, 2);
    EXPECT_DOUBLE_EQ(m.records[2].polygon_area, area);
    // The big triangle's box is unchanged and holds the small one, right
    // angle in the box corner (1, 1), beyond the big one's hypotenuse.
    EXPECT_EQ(m.records[2].min_u, 0.0);
    EXPECT_EQ(m.records[2].size_u, 1.0);
    const MvPolygon& moved = m.layout.polygons[1];
    bool corner = false;
    for (uint32_t k = 0; k < 3; k++) {
        const double u = moved.uv[2 * k], v = moved.uv[2 * k + 1];
        EXPECT_GE(u, -1e-12);
        EXPECT_LE(u, 1 + 1e-12);
        EXPECT_GE(v, -1e-12);
        EXPECT_LE(v, 1 + 1e-12);
        EXPECT_GE(u + v, 1.25 - 1e-12) << "beyond the hypotenuse u + v = 1";
        corner = corner || (std::fabs(u - 1) < 1e-12 && std::fabs(v - 1) < 1e-12);
    }
    EXPECT_TRUE(corner);
    EXPECT_EQ(mv_polygon2d_is_invalid(moved.uv, false), 0) << "turned, never mirrored";
    EXPECT_NEAR(moved.uv[6], (moved.uv[0] + moved.uv[4]) / 2, 1e-12);
    EXPECT_NEAR(moved.uv[7], (moved.uv[1] + moved.uv[5]) / 2, 1e-12);
}

// Legs of different length in each of the four turns: the large triangle
// (legs 1 along u, 0.8 along v) has its right angle in box corner 0 turned
// by r quarter turns, the small one is three quarters its size. The small
// one moves with its right angle into the opposite corner, each leg along
// the large one's leg of the same direction: the placement of the first
// turn, turned with the pair.
TEST(MvMatch, UnequalLegsInEveryTurn)
{
    const double turn = M_PI / 2;
    // The moved triangle's a-leg end, b-leg end and right angle, unturned.
    const double expected[3][2] = {{0.25, 0.8}, {1, 0.2}, {1, 0.8}};
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE(r);
        Match m(t_rotate(t_concat(right_triangle(1.0, 0.8, 0), right_triangle(0.75, 0.6, 5)), 2,
                         r * turn));
        m.run();
        ASSERT_FALSE(m.records[3].valid);
        EXPECT_EQ(m.layout.polygons[1].island, 2);
        const MvPolygon& moved = m.layout.polygons[1];
        const double c = std::cos(r * turn), s = std::sin(r * turn);
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_NEAR(moved.uv[2 * k], c * expected[k][0] - s * expected[k][1], 1e-9) << k;
            EXPECT_NEAR(moved.uv[2 * k + 1], s * expected[k][0] + c * expected[k][1], 1e-9) << k;
        }
    }
}

TEST(MvMatch, IslandsWithoutAFittingHoleStay)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t moved; // how many of the islands after the first move
        double spacing = 0.001;
    };
    const Case cases[] = {
        {"equal triangles", t_concat(right_triangle(1.0, 0), right_triangle(1.0, 5)), 0},
        {"half-size triangle", t_concat(right_triangle(1.0, 0), right_triangle(0.5, 5)), 0},
        // The table's cells shrink by 0.9 a step; a taker looks from one
        // step larger than itself up to eight steps away, both legs together.
        {"0.91 the size: not a step smaller",
         t_concat(right_triangle(1.0, 0), right_triangle(0.91, 5)), 0},
        {"0.90 the size", t_concat(right_triangle(1.0, 0), right_triangle(0.90, 5)), 1},
        {"0.60 the size", t_concat(right_triangle(1.0, 0), right_triangle(0.60, 5)), 1},
        {"0.59 the size: beyond the search",
         t_concat(right_triangle(1.0, 0), right_triangle(0.59, 5)), 0},
        {"square and a triangle", t_concat(square(1.0, 0), right_triangle(0.75, 5)), 0},
        {"one hole, two takers",
         t_concat(t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)),
                  right_triangle(0.75, 8)),
         1},
        // Without spacing the largest island's hole, legs L, falls in cell
        // 0 (with any, in cell 1), and a search never reaches the table's
        // first column or row.
        {"no spacing: the largest hole is out of reach",
         t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)), 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Match m(c.mesh);
        std::vector<MvPolygon> before(m.layout.polygons,
                                      m.layout.polygons + m.layout.polygon_count());
        m.run(c.spacing);
        uint32_t moved = 0;
        for (uint32_t p = 1; p < m.layout.polygon_count(); p++) {
            const bool gone = !m.records[2 + p].valid;
            moved += gone;
            EXPECT_EQ(m.layout.polygons[p].island, gone ? 2 : 2 + (int32_t)p);
            if (gone)
                continue;
            for (uint32_t k = 0; k < 8; k++)
                EXPECT_EQ(m.layout.polygons[p].uv[k], before[p].uv[k]);
        }
        EXPECT_EQ(moved, c.moved);
    }
}

// The 0.75 triangle fits the unit one's corner with its hypotenuse
// 0.25 / sqrt(2) = 0.177 beyond the larger one's: a move is made only where
// that keeps the spacing, and the record keeps a lower bound of the distance.
TEST(MvMatch, MovesKeepTheSpacing)
{
    const double distance = 0.25 / std::sqrt(2.0);
    struct Case {
        double spacing;
        bool moved;
    } cases[] = {{0.01, true}, {0.1, true}, {0.13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        Match m(t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)));
        m.run(c.spacing);
        EXPECT_EQ(!m.records[3].valid, c.moved);
        if (!c.moved) {
            EXPECT_EQ(m.records[2].inner_gap, 0.0);
            continue;
        }
        const double kept = triangle_distance(m.layout.polygons[0], m.layout.polygons[1]);
        EXPECT_NEAR(kept, distance, 1e-9);
        EXPECT_GE(m.records[2].inner_gap, c.spacing);
        EXPECT_LE(m.records[2].inner_gap, kept + 1e-12);
    }
}

// Islands of several polygons, quads among them, far from the origin: the
// smaller right triangle still moves into the larger one's empty corner, as
// far from it as the hypotenuses stand apart. An island whose record is
// marked invalid is skipped: it neither moves nor offers its hole.
TEST(MvMatch, IslandsOfQuadsAndInvalidRecords)
{
    const TMesh mesh = t_translate(t_concat(right_triangle_of_quad(1.0, 0),
                                            right_triangle_of_quad(0.75, 5)),
                                   -20, -30, 0);
    // The import puts the quads first: the larger island's quad, the
    // smaller one's, then their triangles.
    const std::vector<int32_t> ids = {2, 3, 2, 3};
    for (const int32_t invalid : {0, 2, 3}) {
        SCOPED_TRACE(invalid);
        Match m(mesh, ids);
        ASSERT_EQ(m.count, 4u);
        std::vector<MvPolygon> before(m.layout.polygons,
                                      m.layout.polygons + m.layout.polygon_count());
        if (invalid != 0)
            m.records[invalid].valid = false;
        m.run(0.01);
        const bool moved = invalid == 0;
        EXPECT_EQ(m.records[3].valid, !moved && invalid != 3);
        for (uint32_t p : {1u, 3u}) {
            EXPECT_EQ(m.layout.polygons[p].island, moved ? 2 : 3);
            if (!moved) {
                EXPECT_TRUE(std::equal(before[p].uv, before[p].uv + 8, m.layout.polygons[p].uv));
                continue;
            }
            // Beyond the larger one's hypotenuse u + v = 1 (its box's own
            // frame), by 0.25 / sqrt(2), inside its box.
            for (uint32_t k = 0; k < (p == 1 ? 4u : 3u); k++) {
                const double u = m.layout.polygons[p].uv[2 * k] + 20;
                const double v = m.layout.polygons[p].uv[2 * k + 1] + 30;
                EXPECT_GE(u + v, 1.25 - 1e-9);
                EXPECT_LE(std::max(u, v), 1 + 1e-9);
            }
        }
        EXPECT_NEAR(m.records[2].inner_gap, moved ? 0.25 / std::sqrt(2.0) : 0.0, 1e-9);
    }
}

// A host with two holes: the triangle (0, 0), (2, 0), (1, 1), whose box has
// an empty corner of legs 1 at each top corner, its sides at 45 degrees.
// Right triangles of legs a moved into them stand (1 - a) / sqrt(2) from
// it. Hole and taker meet in one table cell from a spacing s with
// 2 x 0.9^8 <= 1 - 2s and a - s below that, so moves that would keep less
// than the spacing are looked at: at s = 0.065, legs up to 0.9259. A move
// is made only when it keeps the spacing, from the host and from what it
// already holds (legs 0.907 keep 0.0658, legs 0.909 only 0.0644); a
// refused one still uses the hole up. The host's inner gap is the least
// any move kept.
TEST(MvMatch, NestedIslandsKeepTheSpacing)
{
    const double s = 0.065;
    auto gap = [](double legs) { return (1 - legs) / std::sqrt(2.0); };
    struct Case {
        const char* name;
        double legs[2]; // larger first: they are matched in that order
        bool moved[2];
    };
    const Case cases[] = {
        {"both keep the spacing, the first less", {0.907, 0.88}, {true, true}},
        {"the first is short of it", {0.909, 0.907}, {false, true}},
        {"both are short of it", {0.92, 0.909}, {false, false}},
        {"one alone, just keeping it", {0.907, 0.0}, {true, false}},
        {"one alone, just short of it", {0.909, 0.0}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(gap(0.907), s);
        ASSERT_LT(gap(0.909), s);
        TMesh host;
        host.add_vertex(0, 0, 0);
        host.add_vertex(2, 0, 0);
        host.add_vertex(1, 1, 0);
        host.add_polygon({0, 1, 2});
        TMesh mesh = t_concat(host, right_triangle(c.legs[0], 5));
        if (c.legs[1] > 0)
            mesh = t_concat(mesh, right_triangle(c.legs[1], 8));
        Match m(mesh);
        m.run(s);
        EXPECT_TRUE(m.records[2].valid);
        double least = HUGE_VAL;
        for (uint32_t k = 0; k < 2 && c.legs[k] > 0; k++) {
            SCOPED_TRACE(k);
            const uint32_t id = 3 + k;
            EXPECT_EQ(!m.records[id].valid, c.moved[k]);
            EXPECT_EQ(m.layout.polygons[1 + k].island, c.moved[k] ? 2 : (int32_t)id);
            if (!c.moved[k])
                continue;
            const double kept = triangle_distance(m.layout.polygons[0], m.layout.polygons[1 + k]);
            EXPECT_NEAR(kept, gap(c.legs[k]), 1e-9);
            least = std::fmin(least, kept);
            if (k == 1 && c.moved[0]) {
                EXPECT_GE(triangle_distance(m.layout.polygons[1], m.layout.polygons[2]), s);
            }
        }
        if (least == HUGE_VAL) {
            EXPECT_EQ(m.records[2].inner_gap, 0.0);
        } else {
            EXPECT_GE(m.records[2].inner_gap, s);
            EXPECT_NEAR(m.records[2].inner_gap, least, 1e-9);
        }
    }
}

// The log takes every move back: polygons, validity, areas and inner gaps
// as they were, and MATCH makes the same move again.
TEST(MvMatch, TakenBackWholly)
{
    Match m(t_concat(t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)),
                     right_triangle(0.2, 8)));
    std::vector<MvPolygon> before(m.layout.polygons, m.layout.polygons + m.layout.polygon_count());
    std::vector<MvIsland> records(m.records, m.records + m.count);
    MvMatchLog log = {};
    m.run(0.01, &log);
    ASSERT_FALSE(m.records[3].valid);
    EXPECT_GT(m.records[2].inner_gap, 0.0);
    EXPECT_EQ(log.move_count, 1u);
    mv_match_undo(m.layout.polygons, m.records, &log);
    EXPECT_EQ(log.move_count, 0u);
    EXPECT_EQ(log.polygon_count, 0u);
    for (uint32_t p = 0; p < m.layout.polygon_count(); p++) {
        EXPECT_EQ(m.layout.polygons[p].island, before[p].island);
        for (uint32_t k = 0; k < 8; k++)
            EXPECT_EQ(m.layout.polygons[p].uv[k], before[p].uv[k]);
    }
    for (uint32_t i = 0; i < m.count; i++) {
        EXPECT_EQ(m.records[i].valid, records[i].valid);
        EXPECT_EQ(m.records[i].polygon_area, records[i].polygon_area);
        EXPECT_EQ(m.records[i].inner_gap, records[i].inner_gap);
    }
    // The same moves again after the undo.
    m.run(0.01, &log);
    EXPECT_FALSE(m.records[3].valid);
    mv_match_log_free(&log);
}

TEST(MvMatch, HoleLegsMayDifferByAFactorOfTwenty)
{
    // A long thin right triangle and one three quarters its size: the
    // smaller one moves into the larger one's empty corner while the legs
    // (each with the spacing added) differ by less than a factor of 20,
    // lying or standing.
    struct Case {
        const char* name;
        double a, b;
        bool moved;
    };
    const Case cases[] = {{"legs 19.5 : 1", 19.5, 1, true},
                          {"legs 20.5 : 1", 20.5, 1, false},
                          {"legs 1 : 19.5", 1, 19.5, true},
                          {"legs 1 : 20.5", 1, 20.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Match m(t_concat(right_triangle(c.a, c.b, 0), right_triangle(0.75 * c.a, 0.75 * c.b, 50)));
        m.run();
        EXPECT_EQ(!m.records[3].valid, c.moved);
        EXPECT_EQ(m.layout.polygons[1].island, c.moved ? 2 : 3);
        EXPECT_TRUE(m.records[2].valid);
    }
}

TEST(MvMatch, LargestBoxesComeFirst)
{
    MvIsland records[4] = {};
    const double areas[4] = {0, 2, 5, 2};
    for (uint32_t i = 0; i < 4; i++)
        records[i].box_area = areas[i];
    uint32_t* order = c_sort_indices(4, mv_match_island_compare, records);
    EXPECT_EQ(std::vector<uint32_t>(order, order + 4), (std::vector<uint32_t>{2, 1, 3, 0}));
    c_mem_free(order, __FILE__, __LINE__);
}

// Through the whole pipeline: with MATCH on the smaller triangle ends whole
// inside the larger one's box; with MATCH off the stage never runs (the
// packer may still tuck the small one partly into the large one's corner).
std::vector<std::string> g_stages;
TEST(MvMatch, PipelineGate)
{
    const TMesh mesh = t_concat(right_triangle(1.0, 0), t_translate(right_triangle(0.75, 3), 0, 0, 1));
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "MATCH on" : "MATCH off");
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (std::string(settings[i].key) == "MATCH")
                settings[i].value.boolean = on;
        g_stages.clear();
        mv_stage_report_hook = [](const char* stage, void*) { g_stages.push_back(stage); };
        MvUnwrapResult result;
        mv_unwrap(&result, false, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                  mesh.vertex_count(), nullptr, nullptr, settings);
        ASSERT_NE(result.uv, nullptr);
        double big[4] = {1e300, 1e300, -1e300, -1e300};
        for (uint32_t r = 0; r < 3; r++)
            for (uint32_t a = 0; a < 2; a++) {
                big[a] = std::fmin(big[a], result.uv[2 * r + a]);
                big[2 + a] = std::fmax(big[2 + a], result.uv[2 * r + a]);
            }
        uint32_t inside = 0;
        for (uint32_t r = 3; r < 6; r++) {
            const double u = result.uv[2 * r], v = result.uv[2 * r + 1];
            inside += u >= big[0] - 1e-9 && u <= big[2] + 1e-9 && v >= big[1] - 1e-9 &&
                      v <= big[3] + 1e-9;
        }
        mv_stage_report_hook = [](const char*, void*) {};
        EXPECT_EQ(std::count(g_stages.begin(), g_stages.end(), "MATCH"), on ? 1 : 0);
        if (on) {
            EXPECT_EQ(inside, 3u);
        }
        mv_unwrap_result_free(&result);
    }
    c_mem_free(settings, __FILE__, __LINE__);
}

// LAYOUT keeps its gap between boxes; an island whose box holds a moved
// one with less room between them than that makes it move nothing and name
// the gap needed (so the pipeline matches again wider), at a coarse texture;
// at a fine one the 0.18 between the triangles is plenty.
TEST(MvMatch, LayoutNamesTheGapNestedIslandsNeed)
{
    struct Case {
        uint32_t resolution;
        bool short_gap;
    } cases[] = {{8, true}, {12, true}, {64, false}, {1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        Match m(t_concat(right_triangle(1.0, 0), right_triangle(0.75, 5)));
        m.run(0.01);
        ASSERT_FALSE(m.records[3].valid);
        const double inner = m.records[2].inner_gap;
        std::vector<MvPolygon> before(m.layout.polygons,
                                      m.layout.polygons + m.layout.polygon_count());
        const double need = mv_layout(m.layout.m(), m.layout.polygons, m.records, m.count, 64,
                                      0.01, 1.0, c.resolution, 4, 1, 0.5, true);
        EXPECT_EQ(need > 0.0, c.short_gap);
        bool moved = false;
        for (uint32_t p = 0; p < m.layout.polygon_count(); p++)
            for (uint32_t k = 0; k < 8; k++)
                moved = moved || m.layout.polygons[p].uv[k] != before[p].uv[k];
        EXPECT_EQ(moved, !c.short_gap);
        if (c.short_gap) {
            EXPECT_GT(need, inner);
            // Two texels of a texture this coarse, in the islands' units.
            EXPECT_GE(need, 2.0 / c.resolution);
        }
    }
}

} // namespace

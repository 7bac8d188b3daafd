// STRIPS: chains of free quads cut off on both long sides become straight
// bands along u (class 4), long ones only; free triangles hanging on a chain
// end become its points; rings are opened; every walk ends.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

constexpr double kEps = 1e-9;

// A row of quads along x whose vertical edges at x = 0, step, 2 step ... have
// the given heights: quad i joins (i, 0), (i + 1, 0), (i + 1, h[i + 1]),
// (i, h[i]) in steps. Vertices: (i, 0) is 2i, (i, h[i]) is 2i + 1.
TMesh row(const std::vector<double>& heights, double step = 1)
{
    TMesh m;
    for (uint32_t i = 0; i < heights.size(); i++) {
        m.add_vertex(step * i, 0, 0);
        m.add_vertex(step * i, heights[i], 0);
    }
    for (uint32_t i = 0; i + 1 < heights.size(); i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return m;
}

void strips(ShapeScene& s)
{
    mv_strips_run(s.m(), s.records, s.lengths, s.adjacency.data(), &s.counter);
}

std::set<int32_t> islands(ShapeScene& s, uint32_t first, uint32_t end)
{
    std::set<int32_t> out;
    for (uint32_t p = first; p < end; p++)
        out.insert(s.records[p].island);
    return out;
}

// Smallest and largest u and v over the polygons' corners.
void uv_box(ShapeScene& s, uint32_t first, uint32_t end, double box[4])
{
    box[0] = box[1] = 1e300;
    box[2] = box[3] = -1e300;
    for (uint32_t p = first; p < end; p++)
        for (uint32_t k = 0; k < mv_polygon_corner_count(s.m(), p); k++)
            for (int a = 0; a < 2; a++) {
                box[a] = std::min(box[a], s.records[p].uv[2 * k + a]);
                box[2 + a] = std::max(box[2 + a], s.records[p].uv[2 * k + a]);
            }
}

TEST(MvStrips, LongChainsBecomeBands)
{
    struct Case {
        const char* name;
        std::vector<double> heights;
        bool strip;
        double half_width; // of the band's ends, v
    };
    const Case cases[] = {
        {"1 x 7", std::vector<double>(8, 1.0), true, 0.5},
        {"1 x 6: too short", std::vector<double>(7, 1.0), false, 0},
        {"1 x 4 narrow: three beyond the start are too few", std::vector<double>(5, 0.2), false,
         0},
        {"1 x 5 narrow", std::vector<double>(6, 0.2), true, 0.1},
        {"one edge four times the narrowest: one width",
         {1, 1, 1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         true,
         1.25},
        {"short and wide", std::vector<double>(8, 2.5), false, 0},
        // Long for its width: a fifth of the side edges beyond the start
        // quad (6 x 2) more than the widest and narrowest edge together.
        {"width 1.19", std::vector<double>(8, 1.19), true, 0.595},
        {"width 1.21", std::vector<double>(8, 1.21), false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(row(k.heights));
        uint32_t quads = s.count();
        strips(s);
        std::set<int32_t> band = islands(s, 0, quads);
        if (!k.strip) {
            EXPECT_EQ(band, std::set<int32_t>{MV_ISLAND_NONE});
            EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
            continue;
        }
        EXPECT_EQ(band, std::set<int32_t>{MV_ISLAND_FIRST});
        EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 1);
        for (uint32_t p = 0; p < quads; p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::strip);
        // Along u, each quad as long as the mean of its two sides.
        double length = 0;
        for (uint32_t p = 0; p < quads; p++)
            length += 0.5 * (s.lengths[4 * p] + s.lengths[4 * p + 2]);
        double box[4];
        uv_box(s, 0, quads, box);
        EXPECT_NEAR(box[2] - box[0], length, kEps);
        EXPECT_NEAR(std::fabs(s.records[0].uv[1]), k.half_width, kEps);
        s.expect_sound();
    }
}

// Quads of different widths: below a fourfold spread every edge of the band
// keeps its own width, from a fourfold spread on the band takes one width,
// the mean of the widest and the narrowest edge.
TEST(MvStrips, EdgeWidthsUntilTheyVaryFourfold)
{
    struct Case {
        const char* name;
        double widest;
        bool own_widths;
    };
    const Case cases[] = {{"widths 1 to 3.9", 3.9, true}, {"widths 1 to 4.1", 4.1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> heights = {1.3, 1.6, 2.2, k.widest, 2.5, 1.0, 1.4, 1.8};
        ShapeScene s(row(heights, 3));
        strips(s);
        ASSERT_EQ(islands(s, 0, s.count()), std::set<int32_t>{MV_ISLAND_FIRST});
        for (uint32_t c = 0; c < s.total(); c++) {
            const uint32_t edge = s.m()->corner_vertex[c] / 2;
            const double half = k.own_widths ? heights[edge] / 2 : (k.widest + 1.0) / 4;
            EXPECT_NEAR(std::fabs(s.records[c / 4].uv[2 * (c % 4) + 1]), half, kEps) << c;
        }
        s.expect_sound();
    }
}

TEST(MvStrips, UnitRowIsLaidOutAtItsTrueSize)
{
    ShapeScene s(row(std::vector<double>(8, 1.0)));
    strips(s);
    double box[4];
    uv_box(s, 0, 7, box);
    EXPECT_NEAR(box[0], 0.0, kEps);
    EXPECT_NEAR(box[2], 7.0, kEps);
    EXPECT_NEAR(box[1], -0.5, kEps);
    EXPECT_NEAR(box[3], 0.5, kEps);
}

TEST(MvStrips, FreeTrianglesOnTheEndsBecomePoints)
{
    // Row of 7 with a triangle on each end edge; vertices 0 .. 15.
    TMesh m = row(std::vector<double>(8, 1.0));
    uint32_t right_tip = m.add_vertex(7.5, 0.5, 0);
    uint32_t left_tip = m.add_vertex(-0.5, 0.5, 0);
    m.add_polygon({15, 14, right_tip});
    m.add_polygon({0, 1, left_tip});
    ShapeScene s(m);
    strips(s);
    EXPECT_EQ(islands(s, 0, 9), std::set<int32_t>{MV_ISLAND_FIRST});
    double box[4];
    uv_box(s, 0, 9, box);
    const double half = std::sqrt(0.5); // the mean of the triangle's far sides
    EXPECT_NEAR(box[0], -half, kEps);
    EXPECT_NEAR(box[2], 7.0 + half, kEps);
    for (uint32_t p = 7; p < 9; p++) {
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::strip);
        const double* uv = s.records[p].uv;
        EXPECT_NEAR(uv[6], 0.5 * (uv[0] + uv[4]), kEps);
        EXPECT_NEAR(uv[7], 0.5 * (uv[1] + uv[5]), kEps);
    }
    // Each end triangle meets its end quad's edge corner for corner, and its
    // tip lies half the far sides' mean beyond the middle of that edge.
    auto uv_of = [&](uint32_t polygon, uint32_t vertex, double out[2]) {
        const uint32_t first = mv_polygon_first_corner(s.m(), polygon);
        for (uint32_t k = 0; k < mv_polygon_corner_count(s.m(), polygon); k++)
            if (s.m()->corner_vertex[first + k] == vertex) {
                out[0] = s.records[polygon].uv[2 * k];
                out[1] = s.records[polygon].uv[2 * k + 1];
                return true;
            }
        return false;
    };
    struct End {
        uint32_t triangle, quad, a, b, tip;
        double beyond;
    };
    const End ends[] = {{7, 6, 15, 14, right_tip, half}, {8, 0, 0, 1, left_tip, -half}};
    for (const End& e : ends) {
        SCOPED_TRACE(e.triangle);
        double ta[2], tb[2], qa[2], qb[2], tip[2];
        ASSERT_TRUE(uv_of(e.triangle, e.a, ta) && uv_of(e.triangle, e.b, tb) &&
                    uv_of(e.quad, e.a, qa) && uv_of(e.quad, e.b, qb) &&
                    uv_of(e.triangle, e.tip, tip));
        EXPECT_NEAR(ta[0], qa[0], kEps);
        EXPECT_NEAR(ta[1], qa[1], kEps);
        EXPECT_NEAR(tb[0], qb[0], kEps);
        EXPECT_NEAR(tb[1], qb[1], kEps);
        EXPECT_NEAR(tip[0], 0.5 * (qa[0] + qb[0]) + e.beyond, kEps);
        EXPECT_NEAR(tip[1], 0.5 * (qa[1] + qb[1]), kEps);
    }
    s.expect_sound();
}

TEST(MvStrips, TriangleWithAnotherLinkStaysAndItsLinkIsCut)
{
    // Two triangles fanned on the right end: the one on the end edge has a
    // second link and is not a point; the band is cut off from it.
    TMesh m = row(std::vector<double>(8, 1.0));
    uint32_t a = m.add_vertex(8, 0, 0), b = m.add_vertex(8, 1, 0);
    m.add_polygon({15, 14, a});
    m.add_polygon({15, a, b});
    ShapeScene s(m);
    strips(s);
    EXPECT_EQ(islands(s, 0, 7), std::set<int32_t>{MV_ISLAND_FIRST});
    EXPECT_EQ(islands(s, 7, 9), std::set<int32_t>{MV_ISLAND_NONE});
    s.expect_sound();
}

TEST(MvStrips, RingOfSixteenQuadsBecomesOneStrip)
{
    ShapeScene s(t_mesh_cylinder(16, 1, false));
    strips(s);
    EXPECT_EQ(islands(s, 0, 16), std::set<int32_t>{MV_ISLAND_FIRST});
    // Opened at exactly one of its sixteen cross edges.
    uint32_t cut = 0;
    for (uint32_t c = 0; c < s.total(); c++)
        if (s.m()->neighbour[c] != MV_LINK_OPEN && s.adjacency[c] == MV_LINK_OPEN)
            cut++;
    EXPECT_EQ(cut, 2u);
    double box[4];
    uv_box(s, 0, 16, box);
    EXPECT_NEAR(box[2] - box[0], 16 * 2 * std::sin(3.14159265358979 / 16), kEps);
    s.expect_sound();
}

TEST(MvStrips, UnclassifiedChainsStartAtTheirEndsOthersNeedTwelveQuads)
{
    struct Case {
        const char* name;
        uint32_t quads;
        MvPolygonClass polygon_class;
        bool strip;
    };
    const Case cases[] = {
        {"12 soft quads", 12, MvPolygonClass::soft, false},
        {"13 soft quads", 13, MvPolygonClass::soft, true},
        {"8 unclassified quads", 8, MvPolygonClass::unclassified, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(row(std::vector<double>(k.quads + 1, 1.0)));
        s.set_class(k.polygon_class);
        strips(s);
        EXPECT_EQ(islands(s, 0, k.quads),
                  std::set<int32_t>{k.strip ? MV_ISLAND_FIRST : MV_ISLAND_NONE});
    }
}

TEST(MvStrips, RingNeedsTwelveQuadsBeyondItsStart)
{
    for (uint32_t segments : {12u, 13u}) {
        SCOPED_TRACE(segments);
        ShapeScene s(t_mesh_cylinder(segments, 1, false));
        strips(s);
        EXPECT_EQ(islands(s, 0, segments),
                  std::set<int32_t>{segments > 12 ? MV_ISLAND_FIRST : MV_ISLAND_NONE});
    }
}

TEST(MvStrips, ChainIsStartedAtItsEndNotWhereItsFirstQuadLies)
{
    // A row of 15 quads stored from the middle one outwards: quad 0 is the
    // eighth of the row. The chain is still laid out whole, from an end.
    TMesh straight = row(std::vector<double>(16, 1.0));
    std::vector<std::vector<uint32_t>> quads = t_polygons(straight);
    TMesh m;
    m.pos = straight.pos;
    m.add_polygon(quads[7]);
    for (uint32_t i = 0; i < 15; i++)
        if (i != 7)
            m.add_polygon(quads[i]);
    ShapeScene s(m);
    strips(s);
    EXPECT_EQ(islands(s, 0, 15), std::set<int32_t>{MV_ISLAND_FIRST});
}

TEST(MvStrips, ChainWalkEndsOnLinksThatRunInACircle)
{
    // Links that are not mutual: the last quad of a row of 8 leads back into
    // the fourth one. The walk must end, and no quad is laid out twice.
    ShapeScene s(row(std::vector<double>(9, 1.0)));
    const uint32_t last_exit = 4 * 7 + 1, fourth_entry = 4 * 3 + 3;
    s.adjacency[last_exit] = fourth_entry;
    strips(s);
    EXPECT_EQ(islands(s, 0, 8), std::set<int32_t>{MV_ISLAND_FIRST});
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 1);
    double box[4];
    uv_box(s, 0, 8, box);
    EXPECT_NEAR(box[2] - box[0], 8.0, kEps);
}

} // namespace

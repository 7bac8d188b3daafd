// Expansion: a soft island's sides are straightened, a curved band becoming
// a straight band of its own width; straight islands keep their layout and
// islands of other kinds are never touched.
#include "tests/core/island_layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr MvPolygonClass kSoftArc = static_cast<MvPolygonClass>(8);

// A band of quads between the circles of radius 10 and 11 round the origin,
// from angle `from` over `span` radians, counter-clockwise in (x, y).
TMesh arc_band(uint32_t quads, double from, double span)
{
    TMesh m;
    for (uint32_t i = 0; i <= quads; i++) {
        double a = from + span * i / quads;
        m.add_vertex(11 * std::cos(a), 11 * std::sin(a), 0);
        m.add_vertex(10 * std::cos(a), 10 * std::sin(a), 0);
    }
    // Along the arc the angle grows; the inner circle lies to the left.
    for (uint32_t i = 0; i < quads; i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return m;
}

struct Expand {
    TIslandLayout layout;
    std::vector<MvIslandAdjacency> adjacency;
    MvIsland* records = nullptr;
    uint32_t count = 0;

    Expand(const TMesh& mesh, MvPolygonClass polygon_class)
        : layout(mesh, 0.0, 2, polygon_class), adjacency(t_island_adjacency(layout.m()))
    {
        records = mv_island_records_build(layout.m(), layout.polygons, layout.areas, &count,
                                          adjacency.data());
    }
    ~Expand() { c_mem_free(records, __FILE__, __LINE__); }
    void run(double amount)
    {
        mv_expand(layout.m(), layout.polygons, records, count, adjacency.data(), amount);
    }
    std::vector<MvPolygon> uvs() const
    {
        return {layout.polygons, layout.polygons + layout.polygon_count()};
    }
};

void expect_valid_polygons(const Expand& e)
{
    const MvMesh* mesh = &e.layout.mesh.mesh;
    for (uint32_t p = 0; p < e.layout.polygon_count(); p++) {
        const MvPolygon& r = e.layout.polygons[p];
        bool quad = mv_polygon_is_quad(mesh, p);
        EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, quad), 0) << "polygon " << p;
        if (!quad) {
            EXPECT_NEAR(r.uv[6], (r.uv[0] + r.uv[4]) / 2, 1e-12) << "polygon " << p;
            EXPECT_NEAR(r.uv[7], (r.uv[1] + r.uv[5]) / 2, 1e-12) << "polygon " << p;
        }
    }
}

TEST(MvExpand, AxisAlignedRectanglesKeepTheirLayout)
{
    struct Case {
        const char* name;
        TMesh mesh;
        double width, height;
    };
    const Case cases[] = {{"one quad", t_scale(t_mesh_grid(1, 1), 2, 1, 1), 2, 1},
                          {"grid 4 x 2", t_mesh_grid(4, 2), 4, 2},
                          {"grid 2 x 5", t_mesh_grid(2, 5), 2, 5},
                          {"triangles 3 x 2", t_triangulated(t_mesh_grid(3, 2)), 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expand e(c.mesh, MvPolygonClass::soft);
        const std::vector<MvPolygon> before = e.uvs();
        e.run(0.25);
        for (uint32_t p = 0; p < e.layout.polygon_count(); p++)
            for (uint32_t k = 0; k < 8; k++)
                EXPECT_NEAR(e.layout.polygons[p].uv[k], before[p].uv[k], 1e-12);
        EXPECT_NEAR(e.records[2].size_u, c.width, 1e-12);
        EXPECT_NEAR(e.records[2].size_v, c.height, 1e-12);
        expect_valid_polygons(e);
    }
}

// Arcs of quads and of triangles, lying (wider than tall: v first) and
// standing (taller than wide: u first, whose left profile runs top to
// bottom): both border rows end straight and the band keeps about its
// width of 1 (the distance across along an axis is a little more than the
// radial one).
TEST(MvExpand, ArcBandsBecomeStraight)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t axis; // the axis across the band
    };
    const Case cases[] = {
        {"lying arc of quads", arc_band(12, kPi / 2 - 0.17, 0.34), 1},
        {"lying arc of triangles", t_triangulated(arc_band(12, kPi / 2 - 0.17, 0.34)), 1},
        {"standing arc of quads", arc_band(12, -0.17, 0.34), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expand e(c.mesh, kSoftArc);
        e.run(0.25);
        expect_valid_polygons(e);
        // Outer circle: even vertices; inner circle: odd ones.
        const MvMesh* mesh = e.layout.m();
        const uint32_t total = mv_corner_total(mesh);
        double low = 1e300, high = -1e300;
        double row[2] = {NAN, NAN};
        for (uint32_t corner = 0; corner < total; corner++) {
            const uint32_t polygon = mv_corner_polygon(mesh, corner);
            const double x = e.layout.polygons[polygon].uv[2 * mv_corner_index(mesh, corner) +
                                                           c.axis];
            const uint32_t ring = mesh->corner_vertex[corner] % 2;
            if (std::isnan(row[ring]))
                row[ring] = x;
            EXPECT_NEAR(x, row[ring], 1e-9) << "corner " << corner;
            low = std::fmin(low, x);
            high = std::fmax(high, x);
        }
        const double width = c.axis == 0 ? e.records[2].size_u : e.records[2].size_v;
        EXPECT_NEAR(high - low, width, 1e-9);
        EXPECT_NEAR(width, 1.0, 0.03);
    }
}

TEST(MvExpand, OtherIslandsAndSettingsLeaveUvsAlone)
{
    struct Case {
        const char* name;
        MvPolygonClass seed;
        MvPolygonClass other; // the class of the island's last polygon
        double amount;
    };
    const Case cases[] = {
        {"plane", MvPolygonClass::plane, MvPolygonClass::plane, 0.25},
        {"single", MvPolygonClass::single, MvPolygonClass::single, 0.25},
        {"soft island with a flat soft area", MvPolygonClass::soft, MvPolygonClass::soft_flat,
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expand e(arc_band(12, kPi / 2 - 0.17, 0.34), c.seed);
        e.layout.polygons[e.layout.polygon_count() - 1].polygon_class = c.other;
        const std::vector<MvPolygon> before = e.uvs();
        const MvIsland record = e.records[2];
        e.run(c.amount);
        for (uint32_t p = 0; p < e.layout.polygon_count(); p++)
            for (uint32_t k = 0; k < 8; k++)
                EXPECT_EQ(e.layout.polygons[p].uv[k], before[p].uv[k]);
        EXPECT_EQ(e.records[2].size_u, record.size_u);
        EXPECT_EQ(e.records[2].size_v, record.size_v);
    }
}

// Soft islands are those whose seed polygon has a class from soft (6) to
// smooth (11), both included.
TEST(MvExpand, SoftClassesAreSixToEleven)
{
    struct Case {
        MvPolygonClass seed;
        bool expanded;
    };
    const Case cases[] = {{MvPolygonClass::patch, false},
                          {MvPolygonClass::soft, true},
                          {MvPolygonClass::smooth, true},
                          {MvPolygonClass::merged, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((uint32_t)c.seed);
        Expand e(arc_band(12, kPi / 2 - 0.17, 0.34), c.seed);
        const std::vector<MvPolygon> before = e.uvs();
        e.run(0.25);
        double moved = 0;
        for (uint32_t p = 0; p < e.layout.polygon_count(); p++)
            for (uint32_t k = 0; k < 8; k++)
                moved = std::fmax(moved, std::fabs(e.layout.polygons[p].uv[k] - before[p].uv[k]));
        EXPECT_EQ(moved > 0.01, c.expanded) << moved;
        expect_valid_polygons(e);
    }
}

// The common width follows each profile in its own order: on the left and
// right profiles (top to bottom, bottom to top) that takes the sign -1.
TEST(MvExpand, WidthOfLeftAndRightProfiles)
{
    // (v, u) pairs: the left side bulges out to u = -0.5 between v = 1 and
    // 2; the right side is straight at u = 2.
    const double left[] = {3, 0, 2, -0.5, 1, -0.5, 0, 0};
    const double right[] = {0, 2, 1, 2, 2, 2, 3, 2};
    // Distances 2, 2.5, 2.5, 2 from each side: 0.75 x 2.25 + 0.25 x 2.5.
    EXPECT_NEAR(mv_expand_side_offset(left, 4, right, 4, -1.0), 2.3125, 1e-12);
    // Bottom and top, (u, v) pairs in their own orders, take the sign 1.
    const double bottom[] = {0, 0, 1, -0.5, 2, -0.5, 3, 0};
    const double top[] = {3, 2, 2, 2, 1, 2, 0, 2};
    EXPECT_NEAR(mv_expand_side_offset(bottom, 4, top, 4, 1.0), 2.3125, 1e-12);
}

// The profile of one side of the island outline from corner 0, with the
// slope limit; the outline's node count in *nodes.
std::vector<double> side_profile(TIslandLayout& layout, uint32_t side, double limit,
                                 uint32_t* nodes)
{
    std::vector<MvIslandAdjacency> adjacency = t_island_adjacency(layout.m());
    const uint32_t total = mv_corner_total(layout.m());
    std::vector<MvOutlineNode> outline(total);
    *nodes = mv_island_outline_build(layout.m(), layout.polygons, outline.data(), total, 0,
                                     adjacency.data());
    std::vector<double> profile(2 * (*nodes + 2), -1);
    uint32_t count = mv_expand_side_split(outline.data(), *nodes, side, profile.data(), limit);
    profile.resize(2 * count);
    return profile;
}

TEST(MvExpand, SideProfilesFollowOneSide)
{
    // A 4 x 2 rectangle of unit steps, counter-clockwise from (0, 0).
    TIslandLayout layout(t_mesh_grid(4, 2));
    struct Case {
        uint32_t side;
        std::vector<double> profile;
    };
    const Case cases[] = {{0, {0, 0, 1, 0, 2, 0, 3, 0, 4, 0}},
                          {1, {2, 0, 1, 0, 0, 0}},
                          {2, {4, 2, 3, 2, 2, 2, 1, 2, 0, 2}},
                          {3, {0, 4, 1, 4, 2, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        uint32_t n = 0;
        EXPECT_EQ(side_profile(layout, c.side, 0.25, &n), c.profile);
        EXPECT_EQ(n, 12u);
    }
}

// A bump towards the inside is part of a side only while it is no steeper
// than the slope limit. A 4 x 2 grid whose bottom vertex at u = 2 is raised
// by `rise`: the bottom profile keeps it at a slope of 0.24 against the limit
// 0.25 and leaves it out at 0.26; the top profile never sees it.
TEST(MvExpand, SideLeavesOutBumpsSteeperThanTheLimit)
{
    struct Case {
        double rise;
        std::vector<double> bottom;
    };
    const Case cases[] = {{0.24, {0, 0, 1, 0, 2, 0.24, 3, 0, 4, 0}},
                          {0.26, {0, 0, 1, 0, 3, 0, 4, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rise);
        TMesh grid = t_mesh_grid(4, 2);
        grid.pos[3 * 2 + 1] = c.rise;
        TIslandLayout layout(grid);
        uint32_t n = 0;
        EXPECT_EQ(side_profile(layout, 0, 0.25, &n), c.bottom);
        EXPECT_EQ(side_profile(layout, 2, 0.25, &n),
                  (std::vector<double>{4, 2, 3, 2, 2, 2, 1, 2, 0, 2}));
    }
}

} // namespace

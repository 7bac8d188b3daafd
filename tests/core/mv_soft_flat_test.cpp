// FLAT SMOOTH: flat areas inside soft surfaces become class 7 when they are
// bounded by cuts only, or large against the nearly flat surface round them
// (with half the area needed when they face along an axis); an area that
// stops at a sharply bent inner edge of a split input polygon is never
// marked. No island id changes.
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A pentagon split into a fan of three triangles; lift raises its last
// vertex out of the plane, bending the third triangle against the others.
TMesh pentagon(double lift)
{
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(2, 0, 0);
    m.add_vertex(2.5, 1.5, 0);
    m.add_vertex(1, 2.5, 0);
    m.add_vertex(-0.5, 1.5, lift);
    m.add_polygon({0, 1, 2, 3, 4});
    return m;
}

// The class of every polygon after the stage: 7 or 6.
std::vector<int> flat_marks(ShapeScene& s)
{
    mv_soft_flat_run(s.m(), s.records, s.areas, s.normals, s.lengths, s.adjacency.data());
    std::vector<int> marks;
    for (uint32_t p = 0; p < s.count(); p++) {
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
        marks.push_back(s.records[p].polygon_class == MvPolygonClass::soft_flat ? 7 : 6);
    }
    return marks;
}

// Flat sides 8 k + 2 i, bevels 8 k + 2 i + 1.
std::vector<int> prism_marks(uint32_t steps, int side, int bevel)
{
    std::vector<int> marks;
    for (uint32_t k = 0; k < steps; k++)
        for (int i = 0; i < 4; i++) {
            marks.push_back(side);
            marks.push_back(bevel);
        }
    return marks;
}

TEST(MvSoftFlat, FlatAreasOfSoftSurfaces)
{
    struct Case {
        const char* name;
        TMesh mesh;
        std::vector<int> marks;
    };
    const Case cases[] = {
        // Bounded by cuts (here the border) only: flat however small.
        {"flat split pentagon", pentagon(0), {7, 7, 7}},
        // The third part turns by more than 0.9 across an inner edge.
        {"bent split pentagon", pentagon(2), {6, 6, 6}},
        // Sides face along x and z: they qualify with half the area they
        // would need otherwise; the narrow bevels never do.
        {"bevelled prism", t_mesh_bevelled_prism(0.2, 4, 4), prism_marks(4, 7, 6)},
        // The same turned by 45 degrees about y: the sides face between
        // the axes and are too small against the bevels round them.
        {"bevelled prism, turned", t_rotate(t_mesh_bevelled_prism(0.2, 4, 4), 1, kPi / 4),
         prism_marks(4, 6, 6)},
        {"UV sphere", t_mesh_uv_sphere(12, 6), std::vector<int>(12 * 6, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeScene s(c.mesh, MvPolygonClass::soft);
        EXPECT_EQ(flat_marks(s), c.marks);
    }
}

// A flat spot with a cut on one side is measured against what lies within
// 0.98 of it across its other edges: a gently curved surround keeps it soft.
TEST(MvSoftFlat, SmallFlatSpotInAGentleCurveStaysSoft)
{
    // A strip of quads bent about y by 3 degrees per quad, except that quad 0
    // and quad 1 are coplanar: the spot is the two of them, the surround the
    // next four quads.
    TMesh m;
    const uint32_t n = 30;
    double x = 0, z = 0, a = 0;
    for (uint32_t i = 0; i <= n; i++) {
        m.add_vertex(x, 0, z);
        m.add_vertex(x, 1, z);
        if (i >= 2)
            a += 3 * kPi / 180;
        x += std::cos(a);
        z += std::sin(a);
    }
    for (uint32_t i = 0; i < n; i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    ShapeScene s(m, MvPolygonClass::soft);
    EXPECT_EQ(flat_marks(s), std::vector<int>(n, 6));
}

// Only class-6 polygons start areas; other classes are left as they are.
TEST(MvSoftFlat, NoSoftPolygonsNoChange)
{
    ShapeScene s(pentagon(0), MvPolygonClass::unclassified);
    mv_soft_flat_run(s.m(), s.records, s.areas, s.normals, s.lengths, s.adjacency.data());
    for (uint32_t p = 0; p < s.count(); p++) {
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::unclassified);
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE);
    }
}

} // namespace

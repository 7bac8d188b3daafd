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
#include <random>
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

// The stage as first written: every seed floods its whole nearly flat
// surround, whatever the area. The stage stops that flood as soon as the
// area can no longer qualify; the classes must come out the same.
std::vector<int> flat_marks_whole_surround(ShapeScene& s)
{
    struct Walk {
        ShapeScene* s;
        const double* seed;
        std::vector<uint32_t> list;
        double area = 0, surround = 0, rejected = 0, open = 0;
        uint32_t rejected_count = 0, inner = 0;
        bool failed = false;
    };
    auto join = [](const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, uint32_t polygon,
                   uint32_t, void* user) {
        Walk* w = static_cast<Walk*>(user);
        double d = mv_dot3(w->s->normal(polygon), w->seed);
        bool inner = corner != MV_LINK_OPEN && mesh->edge_flag[corner] == MvEdgeFlag::split_inner;
        if ((d < 0.999 && !inner) || d < 0.9) {
            w->rejected_count++;
            if (corner != MV_LINK_OPEN)
                w->rejected += w->s->lengths[corner];
            w->failed = w->failed || inner;
            return false;
        }
        w->inner += inner ? 1 : 0;
        uint32_t first = mv_polygon_first_corner(mesh, polygon);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++)
            if (w->s->adjacency[c] == MV_LINK_OPEN)
                w->open += w->s->lengths[c];
        w->list.push_back(polygon);
        w->area += w->s->areas[polygon];
        polygons[polygon].island = MV_ISLAND_MARK;
        return true;
    };
    auto around = [](const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
                     void* user) {
        Walk* w = static_cast<Walk*>(user);
        if (polygons[polygon].island == MV_ISLAND_MARK)
            return true;
        w->surround += w->s->areas[polygon];
        return mv_dot3(w->s->normal(polygon), w->seed) >= 0.98;
    };
    for (uint32_t seed = 0; seed < s.count(); seed++) {
        if (s.records[seed].polygon_class != MvPolygonClass::soft)
            continue;
        // The seed stands twice in the list, and its area counts twice.
        Walk w{&s, s.normal(seed), {seed}};
        w.area = s.areas[seed];
        join(s.m(), s.records, MV_LINK_OPEN, seed, 0, &w);
        mv_flood_fill(s.m(), s.records, s.adjacency.data(), seed, join, &w);
        mv_flood_fill(s.m(), s.records, s.adjacency.data(), seed, around, &w);
        for (uint32_t p : w.list)
            s.records[p].island = MV_ISLAND_NONE;
        bool qualifies = true;
        if (w.rejected != 0) {
            double surround = w.surround * (w.open + w.rejected) / w.rejected;
            double weight = w.area;
            for (int k = 0; k < 3; k++)
                if (w.seed[k] * w.seed[k] > 0.9)
                    weight *= 2;
            if (w.inner != 0)
                weight *= w.inner == 2 * w.rejected_count ? 2 : 3;
            qualifies = weight > 3.5 * surround;
        }
        if (!w.failed && qualifies)
            for (uint32_t p : w.list)
                s.records[p].polygon_class = MvPolygonClass::soft_flat;
    }
    std::vector<int> marks;
    for (uint32_t p = 0; p < s.count(); p++)
        marks.push_back(s.records[p].polygon_class == MvPolygonClass::soft_flat ? 7 : 6);
    return marks;
}

TEST(MvSoftFlat, SameAreasAsTheWholeSurroundFlood)
{
    uint32_t flat = 0, soft = 0;
    for (uint32_t seed = 0; seed < 40; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TMesh mesh;
        switch (seed % 4) {
        case 0:
            mesh = t_mesh_uv_sphere(8 + rng() % 40, 4 + rng() % 20);
            break;
        case 1:
            mesh = t_mesh_rounded_prism(2 + rng() % 6, 0.1 + 0.1 * (rng() % 4), 2 + rng() % 4, 3);
            break;
        case 2:
            mesh = t_mesh_bevelled_prism(0.05 + 0.05 * (rng() % 6), 2 + rng() % 6, 4);
            break;
        default:
            mesh = t_mesh_torus(8 + rng() % 30, 6 + rng() % 20);
            break;
        }
        // Flattened here and there along one axis, so some areas are large
        // and some small against what surrounds them.
        double squash = 0.2 + 0.2 * (rng() % 4);
        for (size_t i = 2; i < mesh.pos.size(); i += 3)
            if (mesh.pos[i] > 0.3)
                mesh.pos[i] = 0.3 + (mesh.pos[i] - 0.3) * squash;
        if (rng() % 2 == 0)
            mesh = t_rotate(mesh, (int)(rng() % 3), 0.3);
        ShapeScene fast(mesh, MvPolygonClass::soft), plain(mesh, MvPolygonClass::soft);
        for (uint32_t p = 0; p < fast.count(); p++)
            if (rng() % 10 == 0) // already in another class: joins areas, seeds none
                fast.records[p].polygon_class = plain.records[p].polygon_class =
                    MvPolygonClass::unclassified;
        std::vector<int> marks = flat_marks(fast);
        EXPECT_EQ(marks, flat_marks_whole_surround(plain));
        for (int m : marks)
            (m == 7 ? flat : soft)++;
    }
    EXPECT_GT(flat, 100u);
    EXPECT_GT(soft, 100u);
}

} // namespace

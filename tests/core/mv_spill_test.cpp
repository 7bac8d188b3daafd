// The spill of SMOOTH's plane islands, by direct calls: a small plane island
// moves whole onto the neighbour it shares the most border with when all its
// polygons face that neighbour's plane, else onto the next one, else stays;
// moved polygons are projected on the new plane's axes and keep their class.
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The grid's own normal, (0, 0, -1), turned about y by degrees.
std::vector<double> turned(double degrees)
{
    double a = degrees * kPi / 180;
    return {-std::sin(a), 0, -std::cos(a)};
}

MvPlane plane_of(uint32_t seed, const std::vector<double>& normal)
{
    MvPlane plane{};
    plane.seed = seed;
    for (int k = 0; k < 3; k++)
        plane.normal[k] = normal[k];
    mv_plane_axes(plane.u, plane.v, plane.normal);
    return plane;
}

// Plane islands given per polygon (-1 free); each polygon projected on its
// island's plane, class 6. As in SMOOTH before its final cut, the island
// adjacency still links the plane islands to each other.
struct Spill {
    ShapeScene s;
    std::vector<MvPlane> planes;
    std::vector<uint32_t> list;

    Spill(const TMesh& mesh, const std::vector<int32_t>& island, std::vector<MvPlane> p)
        : s(mesh, MvPolygonClass::soft), planes(std::move(p))
    {
        for (uint32_t q = 0; q < s.count(); q++) {
            s.records[q].island = island[q];
            if (island[q] >= 0 && (uint32_t)island[q] < planes.size())
                mv_polygon_project_uv(s.m(), q, s.records[q].uv, planes[island[q]].u,
                                      planes[island[q]].v);
            list.push_back(q);
        }
    }
    void set_normal(uint32_t polygon, const std::vector<double>& n)
    {
        for (int k = 0; k < 3; k++)
            s.normals[3 * polygon + k] = n[k];
    }
    void run()
    {
        mv_spill_run(s.m(), s.mesh->vertex, s.records, s.lengths, s.normals, s.adjacency.data(),
                     list.data(), (uint32_t)list.size(), planes.data(), (uint32_t)planes.size());
    }
    // The spill projecting other positions, as SMOOTH hands it PRE-SMOOTH's;
    // the shape to keep is still the mesh's own.
    void run_projecting(const std::vector<double>& positions)
    {
        MvMesh view = *s.m();
        view.vertex = const_cast<double*>(positions.data());
        mv_spill_run(&view, s.mesh->vertex, s.records, s.lengths, s.normals, s.adjacency.data(),
                     list.data(), (uint32_t)list.size(), planes.data(), (uint32_t)planes.size());
    }
};

// The plane islands of the fixture below, per quad of a 10 x 2 grid.
constexpr uint32_t kAQuads[] = {0, 1, 2, 10, 11, 12};
constexpr uint32_t kBQuads[] = {3, 4, 13};
std::vector<int32_t> abc_islands()
{
    std::vector<int32_t> island(20, 2);
    for (uint32_t q : kAQuads)
        island[q] = 0;
    for (uint32_t q : kBQuads)
        island[q] = 1;
    return island;
}

// A 10 x 2 grid: A (plane 0) is columns 0-2, B (plane 1) column 3 and the
// lower quad of column 4, C (plane 2) the rest. Without its seed (quad 13,
// whose edges the spill does not count), B shares one edge with A and two
// with C. A's plane leans -30 degrees, C's +30, and A's and C's polygons
// face away from each other's plane.
TEST(MvSpill, SmallIslandMovesIntoTheNeighbourItFits)
{
    const std::vector<int32_t> island = abc_islands();
    struct Case {
        const char* name;
        double b_facing; // degrees; 90 stands for a normal along y
        int32_t into;
    };
    const Case cases[] = {
        {"faces both: the longer border wins", 0, 2},
        {"faces only A", -60, 0},
        {"faces neither", 90, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spill spill(t_mesh_grid(10, 2), island,
                    {plane_of(0, turned(-30)), plane_of(13, turned(0)), plane_of(9, turned(30))});
        for (uint32_t q = 0; q < 20; q++)
            spill.set_normal(q, turned(island[q] == 0 ? -80 : 80));
        for (uint32_t q : kBQuads)
            spill.set_normal(q, c.b_facing == 90 ? std::vector<double>{0, 1, 0}
                                                 : turned(c.b_facing));
        std::vector<MvPolygon> before(spill.s.records, spill.s.records + 20);
        spill.run();
        for (uint32_t q = 0; q < 20; q++) {
            SCOPED_TRACE(q);
            const MvPolygon& r = spill.s.records[q];
            EXPECT_EQ(r.polygon_class, MvPolygonClass::soft);
            if (island[q] != 1) {
                EXPECT_EQ(memcmp(&r, &before[q], sizeof(MvPolygon)), 0);
                continue;
            }
            EXPECT_EQ(r.island, c.into);
            const MvPlane& plane = spill.planes[c.into];
            double uv[8];
            mv_polygon_project_uv(spill.s.m(), q, uv, plane.u, plane.v);
            for (int k = 0; k < 8; k++)
                EXPECT_NEAR(r.uv[k], uv[k], 1e-12);
        }
    }
}

// A lone plane island, and one whose only neighbours are free polygons and
// another stage's island (an id that is no plane of the region), stay as
// they are.
TEST(MvSpill, IslandsWithoutPlaneNeighboursStay)
{
    struct Case {
        const char* name;
        TMesh mesh;
        std::vector<int32_t> island;
    };
    const Case cases[] = {
        {"lone plane", t_mesh_grid(2, 2), {0, 0, 0, 0}},
        {"free and foreign neighbours", t_mesh_grid(3, 1), {-1, 0, 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spill spill(c.mesh, c.island, {plane_of(0, turned(0))});
        spill.list = {0, 1};
        uint32_t count = spill.s.count();
        std::vector<MvPolygon> before(spill.s.records, spill.s.records + count);
        spill.run();
        for (uint32_t q = 0; q < count; q++)
            EXPECT_EQ(memcmp(&spill.s.records[q], &before[q], sizeof(MvPolygon)), 0) << q;
    }
}

// On the fixture above, C (the longer shared border) takes B only while B
// keeps enough of its shape on C's plane: B lies flat, so it keeps the
// cosine of C's tilt. Tilted just less than the limit allows, C takes B;
// just more, C refuses and B moves into A, on whose plane it keeps nearly
// all of it. B's normals face both planes, so facing decides nothing. When
// the positions projected pull column 3 (two of B's quads) into a line, B
// would be a sliver on any plane and stays.
TEST(MvSpill, IslandThatWouldThinMovesElsewhere)
{
    const std::vector<int32_t> island = abc_islands();
    const double limit = std::acos(MV_PLANE_SHAPE_KEPT) * 180 / kPi; // about 84.26
    struct Case {
        const char* name;
        double c_tilt; // degrees
        bool pulled;
        int32_t into;
    };
    const Case cases[] = {
        {"just inside the limit", limit - 0.1, false, 2},
        {"just outside the limit", limit + 0.1, false, 0},
        {"pulled into a line", 30, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spill spill(t_mesh_grid(10, 2), island,
                    {plane_of(0, turned(-30)), plane_of(13, turned(0)),
                     plane_of(9, turned(c.c_tilt))});
        for (uint32_t q = 0; q < 20; q++)
            spill.set_normal(q, turned(island[q] == 0 ? -80 : island[q] == 1 ? 30 : 80));
        const double* own = spill.s.mesh->vertex;
        std::vector<double> projected(own, own + 3 * spill.s.mesh->vertex_count);
        for (size_t v = 0; v < projected.size() && c.pulled; v += 3)
            if (projected[v] > 3.5)
                projected[v] -= 1 - 1e-4;
        std::vector<MvPolygon> before(spill.s.records, spill.s.records + 20);
        spill.run_projecting(projected);
        MvMesh view = *spill.s.m();
        view.vertex = projected.data();
        for (uint32_t q : kBQuads) {
            SCOPED_TRACE(q);
            const MvPolygon& r = spill.s.records[q];
            EXPECT_EQ(r.island, c.into);
            if (c.into == 1) {
                EXPECT_EQ(memcmp(&r, &before[q], sizeof(MvPolygon)), 0);
                continue;
            }
            const MvPlane& plane = spill.planes[c.into];
            double uv[8];
            mv_polygon_project_uv(&view, q, uv, plane.u, plane.v);
            for (int k = 0; k < 8; k++)
                EXPECT_NEAR(r.uv[k], uv[k], 1e-12);
            EXPECT_GE(mv_polygon_uv_shape_kept(&view, own, q, r.uv), MV_PLANE_SHAPE_KEPT);
        }
    }
}

} // namespace

// SINGLE: every polygon still without an island becomes one of its own, laid
// flat without distortion, cut off from its neighbours; the rest is untouched.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Leftovers {
    TCoreMesh mesh;
    MvPolygon* records;
    double* normals;
    std::vector<MvIslandAdjacency> adjacency;

    explicit Leftovers(const TMesh& source)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          adjacency(mesh->neighbour, mesh->neighbour + mv_corner_total(mesh.get()))
    {
    }
    ~Leftovers()
    {
        c_mem_free(records, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
    }
};

double distance2d(const double* a, const double* b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

TEST(MvSingle, LeftoverPolygonsGetTheirOwnFlatIsland)
{
    // A bent mesh: the polygons of a sphere are all tilted differently.
    Leftovers run(t_mesh_uv_sphere(6, 3));
    MvMesh* m = run.mesh.get();
    uint32_t count = mv_polygon_count(m);
    // Polygon 0 already has an island, polygon 1 is a smooth-region leftover.
    run.records[0].island = 2;
    run.records[1].polygon_class = MvPolygonClass::smooth;
    MvPolygon before0 = run.records[0];
    uint32_t counter = 3;
    mv_single(m, run.normals, run.records, run.adjacency.data(), &counter);
    EXPECT_EQ(counter, 3 + count - 1);
    EXPECT_EQ(memcmp(&run.records[0], &before0, sizeof(MvPolygon)), 0);
    EXPECT_EQ(run.records[1].polygon_class, MvPolygonClass::smooth);
    for (uint32_t p = 1; p < count; p++) {
        SCOPED_TRACE(p);
        const MvPolygon& r = run.records[p];
        EXPECT_EQ(r.island, (int32_t)(3 + p - 1));
        if (p > 1) {
            EXPECT_EQ(r.polygon_class, MvPolygonClass::single);
        }
        EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, mv_polygon_is_quad(m, p)), 0);
        // Flat on its own plane: every UV edge as long as its 3D edge.
        uint32_t first = mv_polygon_first_corner(m, p);
        uint32_t corners = mv_polygon_corner_count(m, p);
        for (uint32_t k = 0; k < corners; k++) {
            uint32_t c = first + k, n = mv_corner_next(m, c);
            double d[3];
            mv_sub3(d, mv_corner_position(m, c), mv_corner_position(m, n));
            EXPECT_NEAR(distance2d(&r.uv[2 * k], &r.uv[2 * ((k + 1) % corners)]),
                        std::sqrt(mv_dot3(d, d)), 1e-9);
            EXPECT_EQ(run.adjacency[c], MV_LINK_OPEN);
        }
        if (corners == 3) {
            EXPECT_NEAR(distance2d(&r.uv[6], &r.uv[0]), distance2d(&r.uv[6], &r.uv[4]), 1e-12);
        }
    }
    // Polygon 0 keeps no link either: all its neighbours went alone.
    for (uint32_t c = 0; c < mv_corner_total(m); c++)
        EXPECT_EQ(run.adjacency[c], MV_LINK_OPEN);
}

TEST(MvSingle, NothingLeftChangesNothing)
{
    Leftovers run(t_mesh_cube());
    MvMesh* m = run.mesh.get();
    uint32_t count = mv_polygon_count(m);
    for (uint32_t p = 0; p < count; p++)
        run.records[p].island = (int32_t)(p % 2 == 0 ? 2 : MV_ISLAND_CLONE);
    std::vector<MvPolygon> before(run.records, run.records + count);
    std::vector<uint32_t> links = t_link_values(run.adjacency);
    uint32_t counter = 3;
    mv_single(m, run.normals, run.records, run.adjacency.data(), &counter);
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(memcmp(before.data(), run.records, count * sizeof(MvPolygon)), 0);
    EXPECT_EQ(links, t_link_values(run.adjacency));
}

} // namespace

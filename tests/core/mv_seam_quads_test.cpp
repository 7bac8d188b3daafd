// Seam quads: the edge lines from extraordinary points of free soft quad
// regions are cut so that PATCHES can lay the pieces out as grids; regular
// grids are left alone, and every walk stays within its room.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

struct QuadRun {
    TCoreMesh mesh;
    MvPolygon* records;
    double* normals;
    std::vector<MvStageAdjacency> adjacency;
    uint32_t counter = MV_ISLAND_FIRST;

    explicit QuadRun(const TMesh& source)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          adjacency(mesh->neighbour, mesh->neighbour + mv_corner_total(mesh.get()))
    {
        mv_utility_scratch_init(mesh.get());
        for (uint32_t p = 0; p < mv_polygon_count(mesh.get()); p++)
            records[p].polygon_class = MvPolygonClass::soft;
    }
    ~QuadRun()
    {
        mv_utility_scratch_free();
        c_mem_free(records, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    bool cut() { return mv_seam_quads_cut(m(), records, adjacency.data()); }
    uint32_t open_edges() const
    {
        uint32_t n = 0;
        for (MvStageAdjacency a : adjacency)
            n += a == MV_LINK_OPEN;
        return n;
    }
};

// The cube's surface as n x n quads per side, pushed out onto a sphere.
TMesh cube_sphere(uint32_t n)
{
    TMesh m = t_mesh_box_grid(n);
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        double* p = &m.pos[3 * (uint64_t)v];
        double d[3] = {p[0] - 0.5, p[1] - 0.5, p[2] - 0.5};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; k++)
            p[k] = d[k] / l;
    }
    return m;
}

// The eight three-quad corners cut the cube's twelve edge lines, and nothing
// else: PATCHES then lays each side out as one 8 x 8 patch.
TEST(MvSeamQuads, CubeSphereCutIntoSixPatches)
{
    QuadRun run(cube_sphere(8));
    uint32_t polygons = mv_polygon_count(run.m());
    uint32_t irregular = 0;
    for (uint32_t c = 0; c < run.m()->quad_corners; c++)
        irregular += mv_seam_quads_is_irregular(run.m(), run.adjacency.data(), c);
    EXPECT_EQ(irregular, 24u);
    ASSERT_TRUE(run.cut());
    // 12 edge lines of 8 edges, both sides open.
    EXPECT_EQ(run.open_edges(), 12u * 8 * 2);
    for (uint32_t p = 0; p < polygons; p++)
        EXPECT_EQ(run.records[p].island, MV_ISLAND_NONE);
    for (uint32_t c = 0; c < run.adjacency.size(); c++)
        if (run.adjacency[c] != MV_LINK_OPEN) {
            EXPECT_EQ(run.adjacency[run.adjacency[c]], c);
        }

    mv_patches(run.m(), run.records, run.normals, run.adjacency.data(), &run.counter);
    EXPECT_EQ(run.counter, MV_ISLAND_FIRST + 6u);
    std::set<int32_t> ids;
    for (uint32_t p = 0; p < polygons; p++) {
        EXPECT_EQ(run.records[p].polygon_class, MvPolygonClass::patch) << p;
        ids.insert(run.records[p].island);
    }
    EXPECT_EQ(ids.size(), 6u);
    // A second call finds the regions taken.
    EXPECT_FALSE(run.cut());
}

// Regular grids (open or closed), too many irregular corners for the region,
// regions already taken or of another class: nothing is cut.
TEST(MvSeamQuads, NothingToCut)
{
    struct Case {
        std::string name;
        TMesh mesh;
        MvPolygonClass polygon_class;
        int32_t island;
    };
    const Case cases[] = {
        {"grid", t_mesh_grid(6, 5), MvPolygonClass::soft, MV_ISLAND_NONE},
        {"torus", t_mesh_torus(12, 8), MvPolygonClass::soft, MV_ISLAND_NONE},
        {"cylinder", t_mesh_cylinder(10, 4, false), MvPolygonClass::soft, MV_ISLAND_NONE},
        {"small cube sphere", cube_sphere(2), MvPolygonClass::soft, MV_ISLAND_NONE},
        {"cube sphere taken", cube_sphere(8), MvPolygonClass::soft, 4},
        {"cube sphere of class 5", cube_sphere(8), MvPolygonClass::patch, MV_ISLAND_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuadRun run(c.mesh);
        for (uint32_t p = 0; p < mv_polygon_count(run.m()); p++) {
            run.records[p].polygon_class = c.polygon_class;
            run.records[p].island = c.island;
        }
        std::vector<uint32_t> before = t_link_values(run.adjacency);
        EXPECT_FALSE(run.cut());
        EXPECT_EQ(t_link_values(run.adjacency), before);
        for (uint32_t p = 0; p < mv_polygon_count(run.m()); p++)
            EXPECT_EQ(run.records[p].island, c.island);
    }
}

// Vertices of three and five quads inside a grid, and three quads in an
// open fan at a border, are irregular; four round a vertex, or a fan of two
// at the border, are not.
TEST(MvSeamQuads, IrregularCorners)
{
    struct Case {
        uint32_t quads;
        bool irregular;
    };
    const Case cases[] = {{3, true}, {4, false}, {5, true}};
    for (const Case& c : cases) {
        // A closed fan: quads round a vertex, ringed by nothing else; its
        // border is open, so only the centre's corners can be irregular.
        QuadRun run(t_mesh_quad_fan(c.quads));
        uint32_t centre = 0; // the fan's centre vertex
        for (uint32_t q = 0; q < c.quads; q++)
            for (uint32_t k = 0; k < 4; k++) {
                uint32_t corner = 4 * q + k;
                if (run.m()->corner_vertex[corner] == centre) {
                    EXPECT_EQ(mv_seam_quads_is_irregular(run.m(), run.adjacency.data(), corner),
                              c.irregular)
                        << c.quads;
                }
            }
    }
    QuadRun grid(t_mesh_grid(2, 2));
    for (uint32_t c = 0; c < grid.m()->quad_corners; c++)
        EXPECT_FALSE(mv_seam_quads_is_irregular(grid.m(), grid.adjacency.data(), c));
}

// A loop that comes back to its start stops before its closing edge; a walk
// on links that never come back is held to the room of one entry per
// polygon.
TEST(MvSeamQuads, LoopsEndAndStayInTheirRoom)
{
    QuadRun run(t_mesh_torus(12, 8));
    std::vector<uint32_t> out(mv_polygon_count(run.m()) + 8, 0xDEADBEEFu);
    uint32_t n = mv_seam_quads_loop_collect(run.m(), run.adjacency.data(), 0, out.data());
    EXPECT_EQ(n, mv_seam_quads_loop_length(run.m(), run.adjacency.data(), 0));
    EXPECT_TRUE(n == 11 || n == 7) << n; // a ring of 12 or 8 edges, the last one kept
    EXPECT_EQ(out[0], 0u);

    // Links that do not pair up: every quad's corner 0 sits at a regular
    // vertex of its own, and the line from it steps on to the next quad's
    // corner 0, the last quad's onto itself. The walk never comes back to
    // its start.
    QuadRun spiral(t_mesh_torus(12, 8));
    uint32_t quads = spiral.m()->quad_corners / 4;
    for (uint32_t q = 0; q < quads; q++) {
        spiral.adjacency[4 * q] = 4 * q + 3;
        spiral.adjacency[4 * q + 1] = 4 * std::min(q + 1, quads - 1) + 3;
        spiral.adjacency[4 * q + 2] = 4 * q + 1;
        spiral.adjacency[4 * q + 3] = 4 * q + 2;
    }
    uint32_t room = mv_polygon_count(spiral.m());
    std::vector<uint32_t> held(room + 8, 0xDEADBEEFu);
    uint32_t m = mv_seam_quads_loop_collect(spiral.m(), spiral.adjacency.data(), 0, held.data());
    EXPECT_EQ(m, room);
    for (uint32_t i = room; i < held.size(); i++)
        EXPECT_EQ(held[i], 0xDEADBEEFu);
    EXPECT_EQ(mv_seam_quads_loop_length(spiral.m(), spiral.adjacency.data(), 0), m);
}

} // namespace

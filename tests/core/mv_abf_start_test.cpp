// Seed selection places a region's first polygons: the deepest large
// polygon projected onto its own plane, or a whole flat-area patch as one
// island; nothing in a closed region, and never a polygon wedged between
// unplaced polygons at a border vertex.
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void select_start(CutRun& run, uint32_t* counter)
{
    mv_abf_select_start(run.mesh, run.polygons, run.normals, run.areas, run.adjacency.data(),
                        counter, run.list.data(), run.count(), 0);
}

std::vector<uint32_t> placed(const CutRun& run)
{
    std::vector<uint32_t> out;
    for (uint32_t p : run.list)
        if (run.polygons[p].island != MV_ISLAND_NONE)
            out.push_back(p);
    return out;
}

double uv_length(const MvPolygon& polygon, uint32_t k, uint32_t n)
{
    uint32_t j = (k + 1) % n;
    return std::hypot(polygon.uv[2 * j] - polygon.uv[2 * k],
                      polygon.uv[2 * j + 1] - polygon.uv[2 * k + 1]);
}

// A 7 x 7 grid whose cells bulge up towards the middle, so that no polygon
// is flat with its neighbours.
TMesh bumpy_grid(uint32_t n)
{
    TMesh m = t_mesh_grid(n, n);
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        double x = m.pos[3 * v] - n / 2.0, y = m.pos[3 * v + 1] - n / 2.0;
        m.pos[3 * v + 2] = 0.3 * std::cos(0.4 * x) * std::cos(0.4 * y) + 0.05 * x;
    }
    return m;
}

TEST(MvAbfStartBorderDistance, RingsFromTheBorder)
{
    TCoreMesh mesh(t_mesh_grid(7, 7));
    CutRun run(mesh.get());
    // A polygon that is already placed is no border polygon, but rings reach it.
    run.polygons[0].island = 5;
    double* d = mv_abf_start_border_distance(mesh.get(), run.polygons, run.adjacency.data(),
                                             run.list.data(), run.count());
    for (uint32_t j = 0; j < 7; j++)
        for (uint32_t i = 0; i < 7; i++) {
            uint32_t ring = std::min(std::min(i, j), std::min(6 - i, 6 - j)) + 1;
            EXPECT_EQ(d[j * 7 + i], j * 7 + i == 0 ? 2.0 : (double)ring) << i << " " << j;
        }
    c_mem_free(d, __FILE__, __LINE__);
}

TEST(MvAbfSelectStart, ClosedRegionPlacesNothing)
{
    TCoreMesh mesh(t_mesh_uv_sphere(12, 8));
    CutRun run(mesh.get());
    run.polygons[3].island = MV_ISLAND_MARK;
    uint32_t counter = 7;
    select_start(run, &counter);
    EXPECT_EQ(counter, 7u);
    EXPECT_TRUE(placed(run).empty());
}

TEST(MvAbfSelectStart, SoftDiscGetsItsDeepestPolygonAsSeed)
{
    struct Case {
        const char* name;
        uint32_t n;
        uint32_t seed;
    };
    // 7 x 7: the middle cell is deepest. 6 x 6: four cells tie at depth 3
    // and the first in the list wins.
    const Case cases[] = {{"7 x 7", 7, 24}, {"6 x 6", 6, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(c.n % 2 ? bumpy_grid(c.n) : t_mesh_grid(c.n, c.n));
        CutRun run(mesh.get());
        uint32_t counter = 9;
        select_start(run, &counter);
        EXPECT_EQ(counter, 10u);
        ASSERT_EQ(placed(run), std::vector<uint32_t>{c.seed});
        const MvPolygon& seed = run.polygons[c.seed];
        EXPECT_EQ(seed.island, 9);
        // Projected on its own plane, counter-clockwise, close to its 3D
        // shape.
        EXPECT_EQ(mv_polygon2d_is_invalid(seed.uv, true), 0);
        double area = 0;
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t j = (k + 1) % 4;
            area += seed.uv[2 * k] * seed.uv[2 * j + 1] - seed.uv[2 * j] * seed.uv[2 * k + 1];
        }
        EXPECT_GT(area, 0);
        uint32_t first = mv_polygon_first_corner(mesh.get(), c.seed);
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_NEAR(uv_length(seed, k, 4), run.lengths[first + k], 0.02);
    }
}

TEST(MvAbfSelectStart, FlatPatchBecomesOneIsland)
{
    // An 8 x 8 grid: the middle 4 x 4 cells flat (class 7), the rest bent up
    // (class 6).
    TMesh m = t_mesh_grid(8, 8);
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        double x = m.pos[3 * v], y = m.pos[3 * v + 1];
        double out = std::max(std::max(2 - x, x - 6), std::max(2 - y, y - 6));
        if (out > 0)
            m.pos[3 * v + 2] = 0.5 * out;
    }
    TCoreMesh mesh(m);
    CutRun run(mesh.get());
    std::vector<uint32_t> patch;
    for (uint32_t j = 2; j < 6; j++)
        for (uint32_t i = 2; i < 6; i++) {
            patch.push_back(j * 8 + i);
            run.polygons[j * 8 + i].polygon_class = MvPolygonClass::soft_flat;
        }
    uint32_t counter = 4;
    select_start(run, &counter);
    EXPECT_EQ(counter, 5u);
    EXPECT_EQ(placed(run), patch);
    // One projection for all: a vertex has one UV in every polygon, and the
    // flat patch keeps its lengths.
    std::vector<double> u(mesh->vertex_count, NAN), v(mesh->vertex_count, NAN);
    for (uint32_t p : patch) {
        EXPECT_EQ(run.polygons[p].island, 4);
        uint32_t first = mv_polygon_first_corner(mesh.get(), p);
        EXPECT_EQ(mv_polygon2d_is_invalid(run.polygons[p].uv, true), 0);
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t vertex = mesh->corner_vertex[first + k];
            if (!std::isnan(u[vertex])) {
                EXPECT_NEAR(run.polygons[p].uv[2 * k], u[vertex], 1e-12);
                EXPECT_NEAR(run.polygons[p].uv[2 * k + 1], v[vertex], 1e-12);
            }
            u[vertex] = run.polygons[p].uv[2 * k];
            v[vertex] = run.polygons[p].uv[2 * k + 1];
            EXPECT_NEAR(uv_length(run.polygons[p], k, 4), run.lengths[first + k], 1e-12);
        }
    }
}

TEST(MvAbfStartFanCheck, NotBetweenUnplacedPolygonsAtABorderVertex)
{
    // 2 x 2 quads whose middle vertex is opened between quads 0 and 1: the
    // fan there runs 1, 3, 2, 0. Quads 2 and 3 each have unplaced
    // neighbours on both sides of it.
    struct Case {
        const char* name;
        int32_t placed; // a quad already placed, -1 none
        bool pass[4];
    };
    const Case cases[] = {{"nothing placed", -1, {true, true, false, false}},
                          {"quad 0 placed", 0, {true, true, true, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(2, 2));
        CutRun run(mesh.get());
        run.cut(1); // quad 0's right side
        if (c.placed >= 0)
            run.polygons[c.placed].island = 3;
        for (uint32_t p = 0; p < 4; p++)
            EXPECT_EQ(mv_abf_start_fan_check(mesh.get(), run.polygons, run.adjacency.data(), p),
                      c.pass[p])
                << p;
    }
}


TEST(MvAbfSelectStartFuzz, CorruptedLinksEndEveryCall)
{
    auto patches = [](CutRun& run) {
        for (uint32_t p : run.list)
            if (p % 5 == 0)
                run.polygons[p].polygon_class = MvPolygonClass::soft_flat;
    };
    fuzz_runs(patches, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        for (uint32_t p = 0; p < mv_polygon_count(run.mesh); p++)
            mv_abf_start_fan_check(run.mesh, run.polygons, run.adjacency.data(), p);
        uint32_t counter = 2;
        select_start(run, &counter);
        EXPECT_LE(counter, 3u);
    });
}

} // namespace

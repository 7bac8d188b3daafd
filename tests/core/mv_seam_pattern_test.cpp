// Seam patterns grow each free soft region into one island from a flat cap;
// the cut sync carries cuts round islands over to the island adjacency; the
// zip re-links the two sides of a slit; the 2D convexity test refuses darts,
// bow ties and clockwise quads; the growth takes polygons round curved
// vertices first.
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(SeamPattern, QuadConvexity)
{
    struct Case {
        const char* name;
        double uv[8];
        bool convex;
    } cases[] = {
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}, true},
        {"clockwise", {0, 0, 0, 1, 1, 1, 1, 0}, false},
        {"dart", {0, 0, 1, 0, 0.2, 0.2, 0, 1}, false},
        {"bow tie", {0, 0, 1, 0, 0, 1, 1, 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mv_quad2d_is_convex(c.uv), c.convex) << c.name;
}

TEST(SeamPattern, SyncCarriesOnlyCutsRoundIslands)
{
    TCoreMesh mesh(t_mesh_grid(3, 1));
    CutRun run(mesh.get());
    std::vector<MvIslandAdjacency> island(run.total());
    for (uint32_t c = 0; c < run.total(); c++)
        island[c] = run.mesh->neighbour[c];
    // Cut between cells 0 and 1 (both free) and between 1 and 2 (2 placed).
    uint32_t free_cut = 1, placed_cut = 5;
    uint32_t free_other = run.adjacency[free_cut], placed_other = run.adjacency[placed_cut];
    run.cut(free_cut);
    run.cut(placed_cut);
    run.polygons[2].island = 5;
    mv_adjacency_sync_cuts(run.mesh, run.polygons, island.data(), run.adjacency.data());
    EXPECT_EQ((uint32_t)island[free_cut], free_other);
    EXPECT_EQ((uint32_t)island[free_other], free_cut);
    EXPECT_EQ((uint32_t)island[placed_cut], MV_LINK_OPEN);
    EXPECT_EQ((uint32_t)island[placed_other], MV_LINK_OPEN);
}

TEST(SeamPattern, ZipRejoinsASlit)
{
    struct Case {
        const char* name;
        MvEdgeClass tip_class;
        bool with_classes;
        bool rejoined;
    } cases[] = {
        {"plain slit", MvEdgeClass::plain, true, true},
        {"mirror tip stays open", MvEdgeClass::mirror, true, false},
        {"pole tip stays open", MvEdgeClass::pole, true, false},
        {"mirror tip without classes", MvEdgeClass::mirror, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(4, 4));
        CutRun run(mesh.get());
        auto before = run.links();
        // A slit along x = 2 from the border y = 0 up to the inner vertex (2, 2):
        // the right edges of cells (1, 0) and (1, 1).
        uint32_t low = 4 * 1 + 1, tip = 4 * 5 + 1;
        run.set_class(tip, c.tip_class);
        run.cut(low);
        run.cut(tip);
        mv_zip_open_edges(run.mesh, run.adjacency.data(), run.list.data(), run.count(), 0,
                          c.with_classes ? run.classes.data() : nullptr);
        EXPECT_TRUE(run.links_mutual());
        if (c.rejoined)
            EXPECT_EQ(run.links(), before);
        else
            EXPECT_EQ(run.cut_since(before).size(), 2u);
    }
}

TEST(SeamPattern, ZipLeavesCornersThatWereNeverNeighbours)
{
    // Two separate quads side by side share positions but not vertices: the
    // zip never joins what the mesh did not join.
    TCoreMesh mesh(t_mesh_grid(2, 1));
    CutRun run(mesh.get());
    auto before = run.links();
    run.cut(1);
    // The mesh's own link is cut too: nothing in the mesh pairs them now.
    run.mesh->neighbour[run.mesh->neighbour[1]] = MV_LINK_OPEN;
    run.mesh->neighbour[1] = MV_LINK_OPEN;
    mv_zip_open_edges(run.mesh, run.adjacency.data(), run.list.data(), run.count(), 0, nullptr);
    EXPECT_EQ(run.adjacency[1], MV_LINK_OPEN);
}

// The cap of a quad hemisphere: one island, the cap in class 9, every polygon
// counter-clockwise.
TEST(SeamPattern, HemisphereGrowsOneIsland)
{
    TCoreMesh mesh(t_mesh_uv_sphere(16, 8));
    CutRun run(mesh.get());
    run.keep([&](uint32_t p) {
        uint32_t first = mv_polygon_first_corner(run.mesh, p);
        double z = 0;
        for (uint32_t c = first; c < first + mv_polygon_corner_count(run.mesh, p); c++)
            z += mv_corner_position(run.mesh, c)[2];
        return z > 0.01;
    });
    std::vector<bool> kept(run.start_polygons, false);
    for (uint32_t p : run.list)
        kept[p] = true;
    for (uint32_t p = 0; p < run.start_polygons; p++)
        if (!kept[p])
            run.polygons[p].polygon_class = MvPolygonClass::plane;
    uint32_t counter = MV_ISLAND_FIRST;
    mv_seam_pattern_run(run.mesh, run.polygons, run.lengths, run.areas, run.normals,
                        run.adjacency.data(), &counter);
    EXPECT_EQ(counter, (uint32_t)MV_ISLAND_FIRST + 1);
    uint32_t caps = 0;
    for (uint32_t p : run.list) {
        EXPECT_EQ(run.polygons[p].island, MV_ISLAND_FIRST);
        caps += run.polygons[p].polygon_class == MvPolygonClass::seam_cap;
        EXPECT_EQ(mv_polygon2d_is_invalid(run.polygons[p].uv, mv_polygon_is_quad(run.mesh, p)), 0)
            << "polygon " << p;
    }
    EXPECT_GT(caps, 0u);
}

// The growth order on a sphere cap, before anything is attached and with no
// other islands: only the angle-sum term speaks. The inner quads, all of
// whose vertices are curved (angle sums below a full turn), go before the
// quads of the rim ring, two of whose vertices lie on the open rim and count
// as flat. On a flat grid every priority is 0.
TEST(SeamPattern, CurvedVerticesGrowFirst)
{
    for (const bool sphere : {true, false}) {
        SCOPED_TRACE(sphere ? "sphere cap" : "flat grid");
        TCoreMesh mesh(sphere ? t_mesh_uv_sphere(16, 8) : t_mesh_grid(4, 4));
        CutRun run(mesh.get());
        auto z_of = [&](uint32_t c) { return mv_corner_position(run.mesh, c)[2]; };
        if (sphere)
            run.keep([&](uint32_t p) {
                uint32_t first = mv_polygon_first_corner(run.mesh, p);
                double z = 0;
                for (uint32_t c = first; c < first + mv_polygon_corner_count(run.mesh, p); c++)
                    z += z_of(c);
                return z > 0.01;
            });
        double* sums = mv_vertex_angle_sums(run.mesh, run.adjacency.data());
        std::vector<uint8_t> state(run.start_polygons, 3);
        for (uint32_t p : run.list)
            state[p] = 2;
        double inner_least = HUGE_VAL, rim_most = -HUGE_VAL;
        uint32_t inner = 0, rim = 0;
        for (uint32_t p : run.list) {
            if (!mv_polygon_is_quad(run.mesh, p))
                continue;
            const double priority = mv_unfold_weights_priority(
                run.mesh, run.polygons, run.lengths, p, run.adjacency.data(), sums, state.data());
            if (!sphere) {
                EXPECT_NEAR(priority, 0.0, 1e-9) << "polygon " << p;
                continue;
            }
            uint32_t first = mv_polygon_first_corner(run.mesh, p), on_rim = 0;
            for (uint32_t c = first; c < first + 4; c++)
                on_rim += std::fabs(z_of(c)) < 1e-9;
            if (on_rim == 0) {
                inner_least = std::min(inner_least, priority);
                inner++;
            } else {
                rim_most = std::max(rim_most, priority);
                rim++;
            }
        }
        if (sphere) {
            ASSERT_GT(inner, 0u);
            ASSERT_GT(rim, 0u);
            EXPECT_GT(rim_most, 0.0);
            EXPECT_GT(inner_least, rim_most);
        }
        c_mem_free(sums, __FILE__, __LINE__);
    }
}

// On a mesh of four polygons, island ids at or above 4 that other stages
// handed out stay after the run.
TEST(SeamPattern, SmallMeshKeepsItsIslandIds)
{
    TCoreMesh mesh(t_mesh_grid(2, 2));
    CutRun run(mesh.get());
    for (uint32_t p = 0; p < 4; p++) {
        run.polygons[p].polygon_class = MvPolygonClass::plane;
        run.polygons[p].island = 7 + (int32_t)p;
    }
    uint32_t counter = 11;
    mv_seam_pattern_run(run.mesh, run.polygons, run.lengths, run.areas, run.normals,
                        run.adjacency.data(), &counter);
    for (uint32_t p = 0; p < 4; p++)
        EXPECT_EQ(run.polygons[p].island, 7 + (int32_t)p);
    EXPECT_EQ(counter, 11u);
}

// A flat region: every vertex lies flat (angle sum 1) and a triangle unfolded
// across an edge comes out at its 3D shape.
TEST(SeamPattern, FlatUnfoldKeepsTheShape)
{
    TCoreMesh mesh(t_triangulated(t_mesh_grid(2, 2)));
    CutRun run(mesh.get());
    double* sums = mv_vertex_angle_sums(run.mesh, run.adjacency.data());
    // The inner vertex (1, 1) is the only one with a closed fan.
    for (uint32_t v = 0; v < run.mesh->vertex_count; v++)
        EXPECT_NEAR(sums[v], 1.0, 1e-6);
    // Place triangle 0 at its 3D position, then attach its neighbours.
    uint32_t p0 = 0;
    uint32_t first = mv_polygon_first_corner(run.mesh, p0);
    for (uint32_t i = 0; i < 3; i++) {
        const double* x = mv_corner_position(run.mesh, first + i);
        run.polygons[p0].uv[2 * i] = x[0];
        run.polygons[p0].uv[2 * i + 1] = x[1];
    }
    run.polygons[p0].island = 4;
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t across = run.adjacency[first + i];
        if (across == MV_LINK_OPEN)
            continue;
        uint32_t q = mv_corner_polygon(run.mesh, across);
        ASSERT_TRUE(mv_seam_pattern_attach_polygon(run.mesh, run.polygons, sums,
                                                   run.adjacency.data(), across, 4));
        uint32_t qf = mv_polygon_first_corner(run.mesh, q);
        for (uint32_t j = 0; j < 3; j++) {
            const double* x = mv_corner_position(run.mesh, qf + j);
            EXPECT_NEAR(run.polygons[q].uv[2 * j], x[0], 1e-9);
            EXPECT_NEAR(run.polygons[q].uv[2 * j + 1], x[1], 1e-9);
        }
    }
    c_mem_free(sums, __FILE__, __LINE__);
}

// Links that do not point back, links to other edges and links past the
// corner total: the seam pattern and the zip still end, and leave no island
// id but free ones and the ones they handed out.
TEST(SeamPatternFuzz, CorruptedLinksEndTheRun)
{
    fuzz_runs([](CutRun&) {}, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        uint32_t counter = MV_ISLAND_FIRST;
        mv_seam_pattern_run(run.mesh, run.polygons, run.lengths, run.areas, run.normals,
                            run.adjacency.data(), &counter);
        mv_zip_open_edges(run.mesh, run.adjacency.data(), run.list.data(), run.count(), 0,
                          run.classes.data());
        for (uint32_t p = 0; p < run.start_polygons; p++) {
            int32_t island = run.polygons[p].island;
            EXPECT_TRUE(island == MV_ISLAND_NONE ||
                        (island >= MV_ISLAND_FIRST && island < (int32_t)counter))
                << "polygon " << p;
        }
    });
}

} // namespace

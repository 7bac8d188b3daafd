// The stress measure predicts every edge's stretch from the solved shape;
// the vertex score and the crack find enclosed stress peaks and cut round
// them; pole edges are cut on request.
#include "tests/core/abf_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kLn2 = std::log(2.0);

void place(MvPolygon* polygons, uint32_t p, std::initializer_list<double> uv)
{
    int k = 0;
    for (double x : uv)
        polygons[p].uv[k++] = x;
    polygons[p].island = 2;
}

double measure(AbfRun& run, std::vector<double>& ratios)
{
    return mv_abf_stress_measure(run.mesh, run.polygons, run.adjacency.data(), run.stress.data(),
                                 ratios.data(), run.lengths, run.list.data(),
                                 static_cast<uint32_t>(run.list.size()));
}

// ---------------------------------------------------------------------------
// Measure

TEST(MvAbfStressMeasure, SolvedFlatRegionHasNoStress)
{
    AbfMesh mesh(abf_ring_disc(5, AbfSurface::flat_disc));
    AbfRun run(mesh.get());
    const uint32_t count = static_cast<uint32_t>(run.list.size());
    MvAbfProblem problem;
    ASSERT_TRUE(mv_abf_problem_build(mesh.get(), run.polygons, &problem, run.angles,
                                     run.adjacency.data(), run.list.data(), count, 0));
    ASSERT_TRUE(mv_abf_solve(problem.corner_vertex, problem.ring_next, problem.vertex_first,
                             problem.angle, problem.corner_count, problem.vertex_count,
                             problem.target_sum, problem.target_ratio));
    std::vector<double> angles(mv_corner_total(mesh.get())), ratios(angles.size());
    ASSERT_TRUE(mv_abf_group_edge_ratios(mesh.get(), run.polygons, run.list.data(), count,
                                         problem.angle, angles.data(), ratios.data()));
    mv_abf_problem_free(&problem);
    mv_abf_group_seed_place(mesh.get(), run.polygons, run.lengths, 7, angles.data(),
                            ratios.data());
    run.polygons[7].island = 2;

    EXPECT_LT(measure(run, ratios), 1e-7);
    for (uint32_t c = 0; c < mv_corner_total(mesh.get()); c++)
        ASSERT_LT(run.stress[c], 1e-7);
    // The visited marks are gone; the seed keeps its island.
    for (uint32_t p : run.list)
        ASSERT_EQ(run.polygons[p].island, p == 7 ? 2 : MV_ISLAND_NONE);
    // The placed polygon's ratios became its UV edge lengths.
    EXPECT_DOUBLE_EQ(ratios[mv_polygon_first_corner(mesh.get(), 7)],
                     run.lengths[mv_polygon_first_corner(mesh.get(), 7)]);
}

TEST(MvAbfStressMeasure, StretchAndCompressionAddUp)
{
    // Two unit quads side by side; quad 0 placed with its UVs scaled, quad 1
    // unplaced with the shape of a square. Quad 1 takes its scale from the
    // shared (vertical) edge.
    struct Case {
        const char* name;
        double su, sv;       // UV scale of quad 0 along u and v
        double result;       // largest compression + largest stretch
        double quad1_stress; // every edge of quad 1
    };
    const Case cases[] = {
        {"twice as long", 2, 2, kLn2, kLn2},
        {"half as long", 0.5, 0.5, kLn2, kLn2},
        {"stretched along u", 2, 1, kLn2, 0},
        {"stretched along u, compressed along v", 2, 0.5, 2 * kLn2, kLn2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(2, 1));
        AbfRun run(mesh.get());
        place(run.polygons, 0, {0, 0, c.su, 0, c.su, c.sv, 0, c.sv});
        std::vector<double> ratios(8, 1.0);
        EXPECT_NEAR(measure(run, ratios), c.result, 1e-12);
        for (uint32_t k = 4; k < 8; k++)
            EXPECT_NEAR(run.stress[k], c.quad1_stress, 1e-12);
        EXPECT_NEAR(run.stress[0], std::fabs(std::log(c.su)), 1e-12);
        EXPECT_NEAR(run.stress[1], std::fabs(std::log(c.sv)), 1e-12);
        // Both sides of the shared edge carry the same value.
        EXPECT_EQ(run.stress[1], run.stress[run.adjacency[1]]);
        EXPECT_EQ(run.polygons[1].island, MV_ISLAND_NONE);
    }
}

TEST(MvAbfStressMeasure, UnknownLengthsCountAsHugeOrInfinite)
{
    struct Case {
        const char* name;
        double ratio;   // ratios of quad 1's edges 1 to 3
        bool unlinked;  // quad 1 out of reach of quad 0
        double at_least;
    };
    const Case cases[] = {
        {"ratio not a number", NAN, false, INFINITY},
        {"infinite ratio", INFINITY, false, INFINITY},
        {"unreachable polygon", 1.0, true, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(2, 1));
        AbfRun run(mesh.get());
        if (c.unlinked)
            run.adjacency[1] = run.adjacency[7] = MV_LINK_OPEN;
        place(run.polygons, 0, {0, 0, 1, 0, 1, 1, 0, 1});
        std::vector<double> ratios = {1, 1, 1, 1, 1, c.ratio, c.ratio, c.ratio};
        EXPECT_GE(measure(run, ratios), c.at_least);
        EXPECT_GE(run.stress[5], c.at_least);
    }
}

// ---------------------------------------------------------------------------
// Vertex score

TEST(MvAbfStressVertexScore, AveragesTheClosedFanWhenAllOfItIsStressed)
{
    // 2 x 2 quads; corner 2 of quad 0 sits at the centre vertex 4.
    TCoreMesh mesh(t_mesh_grid(2, 2));
    const uint32_t total = mv_corner_total(mesh.get());
    const uint32_t start = 2;
    std::vector<uint32_t> fan; // the corners at the centre
    for (uint32_t c = 0; c < total; c++)
        if (mesh->corner_vertex[c] == 4)
            fan.push_back(c);
    ASSERT_EQ(fan.size(), 4u);

    struct Case {
        const char* name;
        double start_stress, other_stress;
        MvEdgeClass edge_class;
        uint32_t first_fill;
        bool open;
        double score;
    };
    const Case cases[] = {
        {"plain edges", 2.0, 2.0, MvEdgeClass::plain, total, false, 2.0},
        {"mirror edges weigh 0.3", 2.0, 2.0, MvEdgeClass::mirror, total, false, 2.7},
        {"split edges weigh 0", 2.0, 2.0, MvEdgeClass::split_inner, total, false, 3.0},
        {"class 14 weighs like a plain edge", 2.0, 2.0, MvEdgeClass::pass_mark, total, false, 2.0},
        {"codes past 14 too", 2.0, 2.0, static_cast<MvEdgeClass>(200), total, false, 2.0},
        {"fill corners", 2.0, 2.0, MvEdgeClass::plain, 0, false, 2.6},
        {"start below 1.6", 1.5, 2.0, MvEdgeClass::plain, total, false, 0},
        {"fan corner below 1.6", 2.0, 1.5, MvEdgeClass::plain, total, false, 0},
        {"open fan", 2.0, 2.0, MvEdgeClass::plain, total, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MvStageAdjacency> adjacency(mesh->neighbour, mesh->neighbour + total);
        std::vector<double> stress(total, 0.0);
        std::vector<MvEdgeClass> classes(total, c.edge_class);
        for (uint32_t f : fan)
            stress[f] = f == start ? c.start_stress : c.other_stress;
        if (c.open) {
            uint32_t a = adjacency[start];
            adjacency[a] = adjacency[start] = MV_LINK_OPEN;
        }
        EXPECT_NEAR(mv_abf_stress_vertex_score(mesh.get(), adjacency.data(), stress.data(), start,
                                               c.first_fill, classes.data()),
                    c.score, 1e-12);
    }
}

TEST(MvAbfStressVertexScore, LinksThatNeverComeBackEndTheWalk)
{
    TCoreMesh mesh(t_mesh_grid(2, 2));
    const uint32_t total = mv_corner_total(mesh.get());
    std::vector<MvStageAdjacency> adjacency(mesh->neighbour, mesh->neighbour + total);
    // From corner 2 the walk goes to adj[1] = 6, then keeps returning to 6.
    adjacency[1] = 6;
    adjacency[5] = 6;
    std::vector<double> stress(total, 3.0);
    std::vector<MvEdgeClass> classes(total, MvEdgeClass::plain);
    EXPECT_EQ(mv_abf_stress_vertex_score(mesh.get(), adjacency.data(), stress.data(), 2, total,
                                         classes.data()),
              0.0);
}

// ---------------------------------------------------------------------------
// Ring cut and crack

TEST(MvAbfStressCutRings, UnlinksPoleEdgesOfListedPolygonsBelowTheFill)
{
    // Two triangles (the second counts as hole filling) beside two quads.
    TMesh source = t_mesh_grid(2, 1);
    uint32_t apex = source.add_vertex(1, -1, 0);
    source.add_polygon({0, apex, 1});
    source.add_polygon({1, apex, 2});
    TCoreMesh mesh(source);
    const uint32_t total = mv_corner_total(mesh.get());
    std::vector<MvStageAdjacency> adjacency(mesh->neighbour, mesh->neighbour + total);
    std::vector<MvEdgeClass> classes(total, MvEdgeClass::plain);
    std::vector<uint32_t> list = {0, 1, 2, 3};
    ASSERT_NE(adjacency[1], MV_LINK_OPEN);

    EXPECT_FALSE(mv_abf_stress_cut_rings(mesh.get(), adjacency.data(), list.data(), 4, 3,
                                         classes.data()));
    const uint32_t shared = 1;        // quad 0 | quad 1
    const uint32_t fill_edge = 8 + 3; // the fill triangle's edge to triangle 0
    ASSERT_NE(adjacency[fill_edge], MV_LINK_OPEN);
    classes[shared] = classes[adjacency[shared]] = MvEdgeClass::pole;
    classes[fill_edge] = MvEdgeClass::pole;
    const uint32_t twin = adjacency[shared];
    EXPECT_TRUE(mv_abf_stress_cut_rings(mesh.get(), adjacency.data(), list.data(), 4, 3,
                                        classes.data()));
    EXPECT_EQ(adjacency[shared], MV_LINK_OPEN);
    EXPECT_EQ(adjacency[twin], MV_LINK_OPEN);
    EXPECT_NE(adjacency[fill_edge], MV_LINK_OPEN); // fill polygons are skipped
}

// 6 x 6 quads with stress only on the four edges at one vertex.
struct CrackSetup {
    TCoreMesh mesh{t_mesh_grid(6, 6)};
    AbfRun run{mesh.get()};

    explicit CrackSetup(uint32_t vertex, double s)
    {
        for (uint32_t c = 0; c < mv_corner_total(mesh.get()); c++) {
            uint32_t n = mv_corner_next(mesh.get(), c);
            if (mesh->corner_vertex[c] == vertex || mesh->corner_vertex[n] == vertex)
                run.stress[c] = s;
        }
    }
    // Cracks; answers how many links changed.
    uint32_t crack()
    {
        EXPECT_FALSE(mv_abf_stress_crack(mesh.get(), run.polygons, run.adjacency.data(),
                                         run.stress.data(), run.list.data(),
                                         static_cast<uint32_t>(run.list.size()), 0,
                                         run.classes.data()));
        uint32_t changed = 0;
        for (uint32_t c = 0; c < run.adjacency.size(); c++)
            changed += run.adjacency[c] != mesh->neighbour[c];
        return changed;
    }
};

TEST(MvAbfStressCrack, RingsAnEnclosedPeakAndCutsIt)
{
    const uint32_t centre = 3 * 7 + 3;
    CrackSetup s(centre, 3.0);
    EXPECT_EQ(s.crack(), 8u); // four edges, both sides
    for (uint32_t c = 0; c < s.run.adjacency.size(); c++) {
        bool at_centre = s.mesh->corner_vertex[c] == centre ||
                         s.mesh->corner_vertex[mv_corner_next(s.mesh.get(), c)] == centre;
        EXPECT_EQ(s.run.adjacency[c] == MV_LINK_OPEN,
                  at_centre || s.mesh->neighbour[c] == MV_LINK_OPEN);
        EXPECT_EQ(s.run.classes[c] == MvEdgeClass::pole, at_centre);
    }
    for (uint32_t p : s.run.list)
        ASSERT_EQ(s.run.polygons[p].island, MV_ISLAND_NONE);
}

TEST(MvAbfStressCrack, LeavesAPeakThatReachesABorderOrAPlacedPolygon)
{
    struct Case {
        const char* name;
        uint32_t vertex;
        bool placed_neighbour;
    };
    const Case cases[] = {
        {"peak beside the border", 1 * 7 + 1, false},
        {"peak beside a placed polygon", 3 * 7 + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrackSetup s(c.vertex, 3.0);
        if (c.placed_neighbour) {
            // Quad 2 * 6 + 2 touches the centre; out of the list, in an island.
            s.run.list.erase(s.run.list.begin() + 14);
            s.run.polygons[14].island = 5;
        }
        EXPECT_EQ(s.crack(), 0u);
        for (MvEdgeClass k : s.run.classes)
            ASSERT_EQ(k, MvEdgeClass::plain);
        if (c.placed_neighbour) {
            EXPECT_EQ(s.run.polygons[14].island, 5);
        }
    }
}

TEST(MvAbfStressCrack, CutsPoleAndTubeRingEdgesOnBothSides)
{
    // No stress: the crack only cuts the edges already classed 10 or 12,
    // also where the polygon across is not listed.
    CrackSetup s(0, 0.0);
    const uint32_t pole = 1;          // quad 0 | quad 1
    const uint32_t ring = 4 * 7 + 2;  // quad 7 | quad 13
    const uint32_t unlisted_twin = s.run.adjacency[ring];
    s.run.classes[pole] = s.run.classes[s.run.adjacency[pole]] = MvEdgeClass::pole;
    s.run.classes[ring] = MvEdgeClass::tube_ring;
    s.run.list.erase(s.run.list.begin() + 13);
    EXPECT_EQ(s.crack(), 4u);
    EXPECT_EQ(s.run.adjacency[pole], MV_LINK_OPEN);
    EXPECT_EQ(s.run.adjacency[ring], MV_LINK_OPEN);
    EXPECT_EQ(s.run.adjacency[unlisted_twin], MV_LINK_OPEN);
}

} // namespace

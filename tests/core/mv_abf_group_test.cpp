// Angle-based flattening of whole regions: developable regions come out
// isometric, a hemisphere nearly conformal and unfolded, a closed-up sphere
// is cracked; the problem, ratio and seed steps keep their contracts.
#include "tests/core/abf_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// UV edge length over 3D length must be one constant (fitted by least
// squares) for every edge. The core's truncated pi (3.141592653 for the
// triangle sums, 6.283185306 for a full turn) leaves the solved angles a
// few 1e-10 away from flat, which the layout carries across the region, so
// the regions checked this tightly are about unit size.
void expect_isometric(const MvMesh* mesh, const MvPolygon* polygons, const double* lengths,
                      const std::vector<uint32_t>& list, double tolerance)
{
    auto edge = [&](uint32_t p, uint32_t j) {
        uint32_t k = mv_polygon_corner_count(mesh, p);
        const double* a = &polygons[p].uv[2 * j];
        const double* b = &polygons[p].uv[2 * ((j + 1) % k)];
        return std::hypot(b[0] - a[0], b[1] - a[1]);
    };
    double el = 0, ll = 0;
    for (uint32_t p : list)
        for (uint32_t j = 0; j < mv_polygon_corner_count(mesh, p); j++) {
            double l = lengths[mv_polygon_first_corner(mesh, p) + j];
            el += edge(p, j) * l;
            ll += l * l;
        }
    double scale = el / ll;
    for (uint32_t p : list)
        for (uint32_t j = 0; j < mv_polygon_corner_count(mesh, p); j++)
            ASSERT_NEAR(edge(p, j), lengths[mv_polygon_first_corner(mesh, p) + j] * scale,
                        tolerance)
                << "polygon " << p << " edge " << j;
}

AbfShape scaled(AbfShape shape, double factor)
{
    for (double& x : shape.pos)
        x *= factor;
    return shape;
}

uint32_t count_cut(const std::vector<MvStageAdjacency>& adjacency)
{
    uint32_t n = 0;
    for (uint32_t a : adjacency)
        n += a == MV_LINK_OPEN;
    return n;
}

// ---------------------------------------------------------------------------
// Whole regions

TEST(MvAbfGroupFlatten, DevelopableRegionsAreLaidOutIsometrically)
{
    struct Case {
        const char* name;
        AbfShape shape;
        uint32_t seed;
    };
    const Case cases[] = {
        {"triangulated unit disc", abf_ring_disc(6, AbfSurface::flat_disc), 0},
        {"jittered flat grid of quads", scaled(abf_grid(6, 5, 0.2, 0, true), 0.2), 13},
        {"jittered flat grid of triangles", scaled(abf_grid(5, 4, 0.2, 0, false), 0.2), 20},
        {"quads bent round a cylinder", abf_cylinder_patch(8, 3, 2.0), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AbfMesh mesh(c.shape);
        AbfRun run(mesh.get());
        ASSERT_EQ(run.flatten(c.seed), 0u);
        for (uint32_t p : run.list)
            ASSERT_EQ(run.polygons[p].island, 2);
        expect_isometric(mesh.get(), run.polygons, run.lengths, run.list, 1e-9);
        AbfUvQuality q = abf_uv_quality(mesh.get(), run.polygons, run.lengths, run.list);
        EXPECT_EQ(q.clockwise, 0u);
    }
}

TEST(MvAbfGroupFlatten, HemisphereIsNearlyConformalAndUnfolded)
{
    AbfMesh mesh(abf_ring_disc(18, AbfSurface::hemisphere));
    ASSERT_EQ(mv_polygon_count(mesh.get()), 1944u);
    AbfRun run(mesh.get());
    ASSERT_EQ(run.flatten(100), 0u);
    AbfUvQuality q = abf_uv_quality(mesh.get(), run.polygons, run.lengths, run.list);
    EXPECT_EQ(q.not_finite, 0u);
    EXPECT_EQ(q.clockwise, 0u);
    EXPECT_LT(q.stress(), 2.5);
    EXPECT_LE(q.mean_conformal, 1.05);
    for (uint32_t p : run.list)
        ASSERT_EQ(run.polygons[p].island, 2);
    // The region stays whole.
    EXPECT_EQ(t_link_values(run.adjacency), t_link_values(mesh.neighbour));
}

// The seed is laid at its 3D size, so the stress peaks where the conformal
// scale is furthest from the seed's: with the seed beside the hole, at the
// opposite pole, deep inside the region, which the crack rings with pole
// edges and cuts open. With the seed at the pole the peak lies at the hole's
// rim; a stressed area that reaches a border is not enclosed and is not cut.
TEST(MvAbfGroupFlatten, SphereWithSmallHoleIsCracked)
{
    struct Case {
        const char* name;
        uint32_t seed;
        bool cut;
    };
    const Case cases[] = {{"seed beside the hole", 800, true},
                          {"seed opposite the hole", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AbfMesh mesh(abf_ring_disc(12, AbfSurface::holed_sphere, 0.25));
        AbfRun run(mesh.get());
        const uint32_t count = static_cast<uint32_t>(run.list.size());

        // The flatten's first steps by hand, to see the stress it decides on:
        // the lone seed is solved with the rest, then laid at the origin.
        {
            MvAbfProblem problem;
            ASSERT_TRUE(mv_abf_problem_build(mesh.get(), run.polygons, &problem, run.angles,
                                             run.adjacency.data(), run.list.data(), count, 0));
            ASSERT_TRUE(mv_abf_solve(problem.corner_vertex, problem.ring_next,
                                     problem.vertex_first, problem.angle, problem.corner_count,
                                     problem.vertex_count, problem.target_sum,
                                     problem.target_ratio));
            std::vector<double> a(mv_corner_total(mesh.get())), r(a.size());
            ASSERT_TRUE(mv_abf_group_edge_ratios(mesh.get(), run.polygons, run.list.data(),
                                                 count, problem.angle, a.data(), r.data()));
            mv_abf_problem_free(&problem);
            mv_abf_group_seed_place(mesh.get(), run.polygons, run.lengths, c.seed, a.data(),
                                    r.data());
            run.polygons[c.seed].island = 2;
            std::vector<double> stress(run.stress.size());
            double s = mv_abf_stress_measure(mesh.get(), run.polygons, run.adjacency.data(),
                                             stress.data(), r.data(), run.lengths,
                                             run.list.data(), count);
            EXPECT_GE(s, 2.5);
            run.polygons[c.seed].island = MV_ISLAND_NONE;
        }

        const uint32_t cut_before = count_cut(run.adjacency);
        ASSERT_EQ(cut_before, 6u * 12); // the hole's rim
        EXPECT_EQ(run.flatten(c.seed), 1u);
        for (uint32_t p : run.list)
            ASSERT_EQ(run.polygons[p].island, MV_ISLAND_NONE);
        if (c.cut) {
            // The six edges round the far pole (vertex 0), both sides.
            EXPECT_EQ(count_cut(run.adjacency), cut_before + 12);
            for (uint32_t k = 0; k < mv_corner_total(mesh.get()); k++)
                if (mesh.corner_vertex[k] == 0) {
                    EXPECT_EQ(run.adjacency[k], MV_LINK_OPEN);
                    EXPECT_EQ(run.classes[k], MvEdgeClass::pole);
                }
        } else {
            EXPECT_EQ(count_cut(run.adjacency), cut_before);
        }
        for (uint32_t k = 0; k < run.adjacency.size(); k++)
            if (run.adjacency[k] != MV_LINK_OPEN) {
                ASSERT_EQ(run.adjacency[run.adjacency[k]], k);
            }
    }
}

// ---------------------------------------------------------------------------
// Seeds and trivial lists

TEST(MvAbfGroupFlatten, TrivialListsReturnAtOnce)
{
    AbfMesh mesh(abf_grid(2, 2, 0, 0, true));
    AbfRun run(mesh.get());
    const uint32_t count = static_cast<uint32_t>(run.list.size());
    auto flatten = [&]() {
        return mv_abf_group_flatten(mesh.get(), run.polygons, run.angles, run.lengths,
                                    run.stress.data(), run.adjacency.data(), run.list.data(),
                                    count, 0, run.classes.data(), true);
    };
    // Nothing placed: failure, nothing changed.
    EXPECT_EQ(flatten(), 1u);
    // Everything placed: done, nothing changed.
    for (uint32_t p : run.list)
        run.polygons[p].island = 4;
    std::vector<MvPolygon> before(run.polygons, run.polygons + count);
    EXPECT_EQ(flatten(), 0u);
    for (uint32_t p : run.list) {
        EXPECT_EQ(run.polygons[p].island, 4);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(run.polygons[p].uv[k], before[p].uv[k]);
    }
    // A polygon number past the mesh: refused, nothing touched.
    run.list.push_back(99);
    EXPECT_EQ(mv_abf_group_flatten(mesh.get(), run.polygons, run.angles, run.lengths,
                                   run.stress.data(), run.adjacency.data(), run.list.data(),
                                   count + 1, 0, run.classes.data(), true),
              1u);
    EXPECT_EQ(run.polygons[0].island, 4);
}

TEST(MvAbfGroupFlatten, LoneSeedIsRelaidUnlessFlatOrKept)
{
    // A bent strip: the seed's projected UVs (a small square of side 0.2)
    // are wrong for it.
    struct Case {
        const char* name;
        bool unplace;
        MvPolygonClass seed_class;
        bool relaid;
    };
    const Case cases[] = {
        {"soft seed, unplace", true, MvPolygonClass::soft, true},
        {"soft seed, keep", false, MvPolygonClass::soft, false},
        {"flat seed, unplace", true, MvPolygonClass::soft_flat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AbfMesh mesh(abf_cylinder_patch(6, 1, 1.5));
        AbfRun run(mesh.get());
        const uint32_t seed = 2;
        run.polygons[seed].polygon_class = c.seed_class;
        std::vector<double> start(run.polygons[seed].uv, run.polygons[seed].uv + 8);
        uint32_t result = run.flatten(seed, c.unplace);
        const double* uv = run.polygons[seed].uv;
        if (c.relaid) {
            ASSERT_EQ(result, 0u);
            // At the origin, first edge along +u at its 3D length.
            uint32_t first = mv_polygon_first_corner(mesh.get(), seed);
            EXPECT_EQ(uv[0], 0);
            EXPECT_EQ(uv[1], 0);
            EXPECT_NEAR(uv[2], run.lengths[first], 1e-12);
            EXPECT_EQ(uv[3], 0);
            expect_isometric(mesh.get(), run.polygons, run.lengths, run.list, 1e-9);
        } else {
            // The seed is a fixed boundary: its UVs stay, and any polygon
            // placed keeps to them.
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(uv[k], start[k]);
            if (result == 0) {
                EXPECT_EQ(run.polygons[seed + 1].uv[0], uv[2]);
            }
        }
    }
}

// Temporary marks (-2, a given-up region) of an earlier step must be cleared
// before the seed is chosen and the problem built: the ratio step reads the
// solved angles by which polygons are unplaced, and a polygon counted placed
// by the builder and unplaced by the ratio step shifts every angle after it.
TEST(MvAbfGroupFlatten, StageMarksAreClearedBeforeTheProblemIsBuilt)
{
    AbfMesh mesh(abf_ring_disc(6, AbfSurface::flat_disc));
    AbfRun run(mesh.get());
    const uint32_t marked[] = {3, 40, 41, 77, 150, 200};
    for (uint32_t p : marked)
        run.polygons[p].island = MV_ISLAND_MARK;
    ASSERT_EQ(run.flatten(0), 0u);
    for (uint32_t p : run.list)
        ASSERT_EQ(run.polygons[p].island, 2);
    expect_isometric(mesh.get(), run.polygons, run.lengths, run.list, 1e-9);
}

// ---------------------------------------------------------------------------
// Problem, angles, ratios, seed

TEST(MvAbfProblemBuild, SplitsQuadsAndTakesPlacedPolygonsAsTargets)
{
    // 2 x 2 quads round the interior vertex 4; quad 0 placed (its UVs the
    // xy of the unit grid), the rest free.
    TCoreMesh mesh(t_mesh_grid(2, 2));
    AbfRun run(mesh.get());
    MvPolygon* polygons = run.polygons;
    polygons[0].island = 2;
    const double placed_uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int k = 0; k < 8; k++)
        polygons[0].uv[k] = placed_uv[k];
    MvAbfProblem problem;
    ASSERT_TRUE(mv_abf_problem_build(mesh.get(), polygons, &problem, run.angles,
                                     run.adjacency.data(), run.list.data(), 4, 0));
    ASSERT_EQ(problem.corner_count, 18u); // three quads, two triangles each
    ASSERT_EQ(problem.vertex_count, 1u);  // only the centre is interior
    const uint32_t* cv = mesh->corner_vertex;
    for (uint32_t t = 0; t < 3; t++) {
        uint32_t c = 4 * (t + 1);
        // (c0, c1, c2) then (c3, c0, c2), numbered alike at c0 and c2.
        const uint32_t order[6] = {c, c + 1, c + 2, c + 3, c, c + 2};
        for (uint32_t i = 0; i < 6; i++) {
            uint32_t pc = 6 * t + i;
            bool interior = cv[order[i]] == 4;
            EXPECT_EQ(problem.corner_vertex[pc], interior ? 0u : MV_LINK_OPEN);
        }
        for (uint32_t i = 0; i < 6; i += 3)
            EXPECT_NEAR(problem.angle[6 * t + i] + problem.angle[6 * t + i + 1] +
                            problem.angle[6 * t + i + 2],
                        3.141592653, 1e-12);
    }
    // The placed quad's right angle at the centre leaves three quarters.
    EXPECT_NEAR(problem.target_sum[0], 6.283185306 - kPi / 2, 1e-9);
    EXPECT_NEAR(problem.target_ratio[0], 1.0, 1e-12);
    // The ring of the centre: its four corners (quad 3 has it at c0, in both
    // triangles) in increasing order, closed.
    uint32_t c = problem.vertex_first[0];
    std::vector<uint32_t> ring = {c};
    for (int i = 0; i < 8 && (c = problem.ring_next[c]) != ring[0]; i++)
        ring.push_back(c);
    ASSERT_EQ(ring.size(), 4u);
    for (uint32_t i = 0; i + 1 < ring.size(); i++)
        EXPECT_LT(ring[i], ring[i + 1]);
    mv_abf_problem_free(&problem);

    // Nothing to triangulate: false, nothing left allocated.
    uint64_t live = c_mem_total();
    EXPECT_FALSE(mv_abf_problem_build(mesh.get(), polygons, &problem, run.angles,
                                      run.adjacency.data(), run.list.data(), 0, 0));
    EXPECT_EQ(c_mem_total(), live);
}

TEST(MvAbfProblemBuild, WheelTargetIsTheProductOfPlacedSideRatios)
{
    TCoreMesh mesh(t_mesh_grid(2, 2));
    AbfRun run(mesh.get());
    run.polygons[0].island = 2;
    // Quad 0 placed as a 2 x 1 rectangle: at the centre (its corner 2) the
    // side to the next corner is 2 long, the side to the previous corner 1.
    const double placed_uv[8] = {0, 0, 2, 0, 2, 1, 0, 1};
    for (int k = 0; k < 8; k++)
        run.polygons[0].uv[k] = placed_uv[k];
    MvAbfProblem problem;
    ASSERT_TRUE(mv_abf_problem_build(mesh.get(), run.polygons, &problem, run.angles,
                                     run.adjacency.data(), run.list.data(), 4, 0));
    ASSERT_EQ(problem.vertex_count, 1u);
    EXPECT_NEAR(problem.target_ratio[0], 2.0, 1e-12);
    mv_abf_problem_free(&problem);
}

TEST(MvAbfCornerAngle, ClampsItsCosine)
{
    // Opposite directions whose rounded unit vectors multiply to just
    // below -1: acos alone would give NaN.
    const double straight[9] = {0.1,  0.2,   0.3,  -1.3400000000000001, 0.38, 1.3800000000000001,
                                2.1800000000000002, -0.06, -1.26};
    double x = 0;
    {
        const double* a = straight;
        double u[3], w[3];
        for (int k = 0; k < 3; k++) {
            u[k] = straight[3 + k] - a[k];
            w[k] = straight[6 + k] - a[k];
        }
        double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int k = 0; k < 3; k++)
            x += (u[k] / lu) * (w[k] / lw);
    }
    ASSERT_LT(x, -1.0) << "the fixture must round past -1";
    EXPECT_EQ(mv_abf_corner_angle(straight, 0, 1, 2), std::acos(-1.0));

    // Nearly parallel directions stop at acos(0.9999).
    const double narrow[9] = {0, 0, 0, 1, 0, 0, 1, 1e-4, 0};
    EXPECT_EQ(mv_abf_corner_angle(narrow, 0, 1, 2), std::acos(0.9999));
    const double square[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_NEAR(mv_abf_corner_angle(square, 0, 1, 2), kPi / 2, 1e-15);
}

TEST(MvTriangleSidesFromAngles, GivesTheApexDistances)
{
    struct Case {
        double alpha, beta, far, near;
    };
    const Case cases[] = {
        {kPi / 3, kPi / 3, 1, 1},                            // equilateral
        {kPi / 2, kPi / 4, std::sqrt(2.0), 1},               // right angle at the origin
        {kPi / 4, kPi / 2, 1, std::sqrt(2.0)},               // right angle at (1, 0)
        {kPi / 6, kPi / 2, 1 / std::sqrt(3.0), 2 / std::sqrt(3.0)},
    };
    for (const Case& c : cases) {
        double far, near;
        mv_triangle_sides_from_angles(c.alpha, c.beta, &far, &near);
        EXPECT_NEAR(far, c.far, 1e-12);
        EXPECT_NEAR(near, c.near, 1e-12);
    }
}

TEST(MvAbfGroupEdgeRatios, FollowTheSolvedShapeAndRefuseBadSides)
{
    // One quad and one triangle, both unplaced.
    TMesh source;
    for (int i = 0; i < 4; i++)
        source.add_vertex(i % 3 == 0 ? 0 : 1, i < 2 ? 0 : 1, 0);
    source.add_vertex(2, 0, 0);
    source.add_polygon({0, 1, 2, 3});
    source.add_polygon({1, 4, 2});
    TCoreMesh mesh(source);
    AbfRun run(mesh.get());
    const uint32_t count = 2;
    std::vector<double> angles(7), ratios(7);

    struct Case {
        const char* name;
        double problem[9]; // quad: (c0 c1 c2), (c3 c0 c2); then the triangle
        bool ok;
    };
    const double q = kPi / 4, h = kPi / 2;
    const Case cases[] = {
        {"square and right triangle", {q, h, q, h, q, q, h, q, q}, true},
        {"zero angle", {q, h, q, h, q, q, 0, h, h}, false},
        {"not a number", {q, h, q, h, NAN, q, h, q, q}, false},
        {"base angles past pi", {q, h, q, h, q, q, 2.0, 1.5, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = mv_abf_group_edge_ratios(mesh.get(), run.polygons, run.list.data(), count,
                                           c.problem, angles.data(), ratios.data());
        EXPECT_EQ(ok, c.ok);
        if (!c.ok)
            continue;
        for (uint32_t j = 0; j < 4; j++)
            EXPECT_NEAR(ratios[j], 1.0, 1e-12);
        EXPECT_NEAR(angles[0], h, 1e-12);
        EXPECT_NEAR(angles[2], h, 1e-12);
        EXPECT_NEAR(ratios[4], 1.0, 1e-12);
        EXPECT_NEAR(ratios[5], std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(ratios[6], 1.0, 1e-12);
    }

    // A placed polygon with a zero-length first edge has no usable ratios.
    run.polygons[0].island = 2;
    for (int k = 0; k < 8; k++)
        run.polygons[0].uv[k] = k < 4 ? 0 : 1;
    EXPECT_FALSE(mv_abf_group_edge_ratios(mesh.get(), run.polygons, run.list.data(), count,
                                          cases[0].problem + 6, angles.data(), ratios.data()));
}

TEST(MvAbfGroupSeedPlace, LaysThePolygonAtTheOrigin)
{
    TMesh source;
    source.add_vertex(0, 0, 0);
    source.add_vertex(3, 0, 0);
    source.add_vertex(3, 2, 0);
    source.add_vertex(0, 2, 0);
    source.add_vertex(5, 1, 1);
    source.add_polygon({0, 1, 2, 3});
    source.add_polygon({1, 4, 2});
    TCoreMesh mesh(source);
    AbfRun run(mesh.get());
    // The quad's own shape: a 3 x 2 rectangle.
    const double angles[7] = {kPi / 2, kPi / 2, kPi / 2, kPi / 2, kPi / 3, kPi / 3, kPi / 3};
    const double ratios[7] = {1, 2.0 / 3, 1, 2.0 / 3, 1, 1, 1};
    mv_abf_group_seed_place(mesh.get(), run.polygons, run.lengths, 0, angles, ratios);
    const double quad[8] = {0, 0, 3, 0, 3, 2, 0, 2};
    for (int k = 0; k < 8; k++)
        EXPECT_NEAR(run.polygons[0].uv[k], quad[k], 1e-12);
    // The triangle as equilateral on its first edge; the fourth pair is the
    // midpoint of corners 0 and 2.
    mv_abf_group_seed_place(mesh.get(), run.polygons, run.lengths, 1, angles, ratios);
    double l = run.lengths[4];
    const double* uv = run.polygons[1].uv;
    EXPECT_NEAR(uv[4], l / 2, 1e-12);
    EXPECT_NEAR(uv[5], l * std::sqrt(3.0) / 2, 1e-12);
    EXPECT_NEAR(uv[6], l / 4, 1e-12);
    EXPECT_NEAR(uv[7], l * std::sqrt(3.0) / 4, 1e-12);
}

} // namespace

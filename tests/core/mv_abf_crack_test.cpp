// The region crack cuts a closed chain of one edge class when both of its
// sides are large, lowers the flattest edge of a chain round a small cap,
// and leaves lines that end inside the region alone.
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A capped tube of radius about 1 and height 12 (16 sides, rings of height
// 1), every vertex moved in or out by up to 4 % so that no two ring edges
// are equally flat.
TMesh long_tube()
{
    TMesh m = t_scale(t_mesh_cylinder(16, 12, true), 1, 1, 12);
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        double f = 1 + 0.04 * std::sin(7.3 * v + 1.1);
        m.pos[3 * v] *= f;
        m.pos[3 * v + 1] *= f;
    }
    return m;
}

// Class 12 on both sides of every edge of the ring at height z.
uint32_t mark_ring(CutRun& run, double z)
{
    uint32_t marked = 0;
    for (uint32_t c = 0; c < run.total(); c++) {
        double z0 = mv_corner_position(run.mesh, c)[2];
        double z1 = mv_corner_position(run.mesh, mv_corner_next(run.mesh, c))[2];
        if (std::fabs(z0 - z) < 1e-9 && std::fabs(z1 - z) < 1e-9) {
            run.classes[c] = MvEdgeClass::tube_ring;
            marked++;
        }
    }
    return marked;
}

bool crack(CutRun& run, MvEdgeClass code)
{
    return mv_abf_crack_region(run.mesh, run.polygons, run.adjacency.data(), run.areas,
                               run.lengths, run.normals, run.classes.data(), run.list.data(),
                               run.count(), 0, code);
}

TEST(MvAbfCrackRegion, RingBetweenTwoLargeSidesIsCut)
{
    TCoreMesh mesh(long_tube());
    CutRun run(mesh.get());
    ASSERT_EQ(mark_ring(run, 6.0), 32u);
    EXPECT_TRUE(crack(run, MvEdgeClass::tube_ring));
    EXPECT_TRUE(run.links_mutual());
    // Every ring edge is open, nothing else is, and the tube is in two parts.
    for (uint32_t c = 0; c < run.total(); c++)
        EXPECT_EQ(run.adjacency[c] == MV_LINK_OPEN, run.classes[c] == MvEdgeClass::tube_ring);
    uint32_t below = 0, above = 0;
    for (uint32_t p : run.list) {
        double z = mv_corner_position(mesh.get(), mv_polygon_first_corner(mesh.get(), p))[2];
        (z < 6 ? below : above)++;
    }
    uint32_t low_quad = 0;  // its first corner at height 0
    uint32_t high_quad = 8 * 16; // ring of quads from height 8
    EXPECT_EQ(run.reach(low_quad), below);
    EXPECT_EQ(run.reach(high_quad), above);
    // The classes stay: the ring is a cut now, not a lowered chain.
    for (uint32_t c = 0; c < run.total(); c++)
        EXPECT_NE(run.classes[c], MvEdgeClass::pole);
}

TEST(MvAbfCrackRegion, RingRoundASmallCapLowersItsFlattestEdge)
{
    TCoreMesh mesh(long_tube());
    CutRun run(mesh.get());
    ASSERT_EQ(mark_ring(run, 11.0), 32u);
    std::vector<uint32_t> before = run.links();
    // The flattest ring edge: the two polygons across it agree best.
    double best = -2;
    uint32_t flattest = MV_LINK_OPEN;
    for (uint32_t c = 0; c < run.total(); c++) {
        if (run.classes[c] != MvEdgeClass::tube_ring)
            continue;
        double dot = mv_dot3(&run.normals[3 * mv_corner_polygon(mesh.get(), c)],
                             &run.normals[3 * mv_corner_polygon(mesh.get(), mesh->neighbour[c])]);
        if (dot > best) {
            best = dot;
            flattest = c;
        }
    }
    EXPECT_FALSE(crack(run, MvEdgeClass::tube_ring));
    EXPECT_EQ(run.links(), before);
    std::vector<uint32_t> lowered;
    for (uint32_t c = 0; c < run.total(); c++)
        if (run.classes[c] == MvEdgeClass::pole)
            lowered.push_back(c);
    ASSERT_EQ(lowered.size(), 2u);
    EXPECT_EQ(run.adjacency[lowered[0]], lowered[1]);
    EXPECT_TRUE(lowered[0] == flattest || lowered[1] == flattest);
}

// An open tube of 16 sides and radius 1 whose middle ring of vertices sits
// at height below and whose top ring at below + above: one row of quads on
// each side of the middle ring.
TMesh two_row_tube(double below, double above)
{
    TMesh m = t_mesh_cylinder(16, 2, false);
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        double& z = m.pos[3 * v + 2];
        z = z < 0.25 ? 0 : z < 0.75 ? below : below + above;
    }
    return m;
}

TEST(MvAbfCrackRegion, SideIsLargeBeyondHalfTheRingSquared)
{
    // A side is large when the areas its flood charges exceed half the
    // ring's length L squared plus the area of the polygon it starts from,
    // which is never charged: with 16 equal quads of width w and height h,
    // when 14 w h > L^2 / 2. Heights 3 % either side of that limit.
    const double w = 2 * std::sin(M_PI / 16), L = 16 * w;
    const double limit = L * L / 2 / (14 * w);
    struct Case {
        const char* name;
        double below, above;
        bool cut;
    };
    const Case cases[] = {
        {"lower side just small", 0.97 * limit, 2 * limit, false},
        {"lower side just large", 1.03 * limit, 2 * limit, true},
        {"upper side just small", 2 * limit, 0.97 * limit, false},
        {"upper side just large", 2 * limit, 1.03 * limit, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TCoreMesh mesh(two_row_tube(k.below, k.above));
        CutRun run(mesh.get());
        ASSERT_EQ(mark_ring(run, k.below), 32u);
        const std::vector<uint32_t> before = run.links();
        EXPECT_EQ(crack(run, MvEdgeClass::tube_ring), k.cut);
        // Not cut, the chain is broken instead: each of its two walks lowers
        // an edge (all are equally flat, so each takes its first), on both
        // sides.
        uint32_t lowered = 0, opened = 0;
        for (uint32_t c = 0; c < run.total(); c++) {
            if (run.classes[c] == MvEdgeClass::pole) {
                lowered++;
                EXPECT_EQ(run.classes[mesh->neighbour[c]], MvEdgeClass::pole);
            }
            opened += run.adjacency[c] == MV_LINK_OPEN && before[c] != MV_LINK_OPEN;
        }
        EXPECT_EQ(opened, k.cut ? 32u : 0u);
        EXPECT_EQ(lowered, k.cut ? 0u : 4u);
    }
}

TEST(MvAbfCrackRegion, LinesThatSeparateNothingStay)
{
    struct Case {
        const char* name;
        bool ring;         // the tube's middle ring of class 12, else a line of class 5
        MvEdgeClass code;  // the class cracked
    };
    // Class 5 along y = 3 from x = 1 to x = 4 of a 6 x 6 grid ends inside
    // the region: both of its sides are one walk.
    const Case cases[] = {{"open line", false, MvEdgeClass::hard_crease_first},
                          {"ring of another class", true, MvEdgeClass::tube_ring_late}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(c.ring ? long_tube() : t_mesh_grid(6, 6));
        CutRun run(mesh.get());
        if (c.ring)
            mark_ring(run, 6.0);
        else
            for (uint32_t i = 1; i < 4; i++)
                run.set_class(4 * (3 * 6 + i), MvEdgeClass::hard_crease_first);
        std::vector<uint32_t> links = run.links();
        std::vector<MvEdgeClass> classes = run.classes;
        EXPECT_FALSE(crack(run, c.code));
        EXPECT_EQ(run.links(), links);
        EXPECT_EQ(run.classes, classes);
    }
}

TEST(MvAbfCrackRegion, WalkThatNeverComesBackIsNoChain)
{
    // The ring between two large sides, but on each side one link points
    // into its own polygon, so that turning round that vertex never ends.
    Watchdog watchdog(300);
    TCoreMesh mesh(long_tube());
    CutRun run(mesh.get());
    ASSERT_EQ(mark_ring(run, 6.0), 32u);
    uint32_t ring = MV_LINK_OPEN;
    for (uint32_t c = 0; c < run.total() && ring == MV_LINK_OPEN; c++)
        if (run.classes[c] == MvEdgeClass::tube_ring)
            ring = c;
    ASSERT_NE(ring, MV_LINK_OPEN);
    const uint32_t across = run.adjacency[ring];
    for (uint32_t side : {ring, across})
        run.adjacency[mv_corner_next(mesh.get(), side)] = side;
    std::vector<uint32_t> links = run.links();
    std::vector<MvEdgeClass> classes = run.classes;
    EXPECT_FALSE(crack(run, MvEdgeClass::tube_ring));
    EXPECT_EQ(run.links(), links);
    EXPECT_EQ(run.classes, classes);
}

TEST(MvAbfCrackRegionFuzz, CorruptedLinksEndEveryCall)
{
    // Chains to find: every third edge of class 12 or 6 to start with.
    auto chains = [](CutRun& run) {
        for (uint32_t c = 0; c < run.total(); c += 3)
            run.set_class(c, c % 2 ? MvEdgeClass::tube_ring : MvEdgeClass::hard_crease_second);
    };
    fuzz_runs(chains, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        for (MvEdgeClass code : {MvEdgeClass::tube_ring, MvEdgeClass::tube_ring_late,
                                 MvEdgeClass::hard_crease_second, MvEdgeClass::hard_crease_first})
            crack(run, code);
    });
}

} // namespace

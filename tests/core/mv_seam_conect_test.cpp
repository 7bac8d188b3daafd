// The seam search joins border loops along the cheapest path (or separates a
// lobe at a pinch of a single loop), avoids inner edges of split polygons
// unless nothing else joins, and lists seams without cutting them.
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One context over a run's region.
struct Seam {
    CutRun& run;
    MvSeamContext context{};

    explicit Seam(CutRun& r) : run(r)
    {
        mv_seam_connect_init(run.mesh, &context, run.lengths, run.classes.data());
    }
    ~Seam() { mv_seam_connect_free(&context); }
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    uint32_t seed()
    {
        mv_seam_connect_reset(run.mesh, run.list.data(), run.count(), &context);
        return mv_seam_connect(run.mesh, &context, run.list.data(), run.count(), run.normals,
                               run.angles, run.adjacency.data(), 0);
    }
    // Seeds (expecting loops), cuts, and answers the state; cut receives the
    // edges the call cut.
    uint32_t seed_and_set(uint32_t loops, float min_score, std::vector<uint32_t>* cut)
    {
        std::vector<uint32_t> before = run.links();
        EXPECT_EQ(seed(), loops);
        uint32_t state = set(min_score);
        *cut = run.cut_since(before);
        return state;
    }
    uint32_t set(float min_score)
    {
        return mv_seam_connect_set(run.mesh, run.lengths, run.adjacency.data(),
                                   run.classes.data(), run.list.data(), run.count(), &context, 0,
                                   min_score);
    }
    uint32_t list(float min_score, uint32_t* out)
    {
        return mv_seam_connect_cut(run.mesh, run.lengths, run.adjacency.data(),
                                   run.classes.data(), run.list.data(), run.count(), &context,
                                   min_score, out);
    }
};

// The radial edges of an annulus of one ring: corner 0 of quad k runs out
// from the inner circle along angle k.
uint32_t radial_corner(uint32_t quad) { return 4 * quad; }

// Every radial edge of a one-ring annulus of n quads but the one of quad
// plain (MV_LINK_OPEN: none) becomes an inner edge of a split polygon.
void forbid_radial_edges(MvMesh* mesh, uint32_t n, uint32_t plain)
{
    for (uint32_t q = 0; q < n; q++) {
        if (q == plain)
            continue;
        uint32_t k = radial_corner(q);
        mesh->edge_flag[k] = MvEdgeFlag::split_inner;
        mesh->edge_flag[mesh->neighbour[k]] = MvEdgeFlag::split_inner;
    }
}

// A block with a slot 3 wide (columns 3 to 5) cut down from the top to row
// 2, on a base of 2 rows: 10 columns give arms of width 3 and 4 (not
// symmetric, so that one pinch is the best), 9 columns two equal arms.
bool u_shape(uint32_t i, uint32_t j) { return j < 2 || i < 3 || i > 5; }

// Pieces the stage copy cuts the region into (0 when a flood leaves it).
uint32_t pieces(CutRun& run)
{
    uint32_t n = 0;
    uint32_t covered = 0;
    for (uint32_t p : run.list) {
        if (run.polygons[p].island != MV_ISLAND_NONE)
            continue;
        n++;
        covered += mv_flood_assign(run.mesh, run.polygons, run.adjacency.data(), p,
                                   static_cast<int32_t>(100 + n), MvPolygonClass::soft, nullptr,
                                   nullptr);
    }
    for (uint32_t p : run.list)
        run.polygons[p].island = MV_ISLAND_NONE;
    return covered == run.count() ? n : 0;
}


// ---------------------------------------------------------------------------
// Several loops

TEST(MvSeamConnect, AnnulusJoinsItsLoopsAlongTheShortestWay)
{
    // Inner circle pushed towards +x: the gap is narrowest at angle 0.
    const double r = 1.0, R = 2.0, offset = 0.3;
    TCoreMesh mesh(t_mesh_annulus(16, 4, r, R, offset));
    CutRun run(mesh.get());
    Seam seam(run);
    std::vector<uint32_t> cut;
    EXPECT_EQ(seam.seed_and_set(2, 0.0f, &cut), 2u);
    ASSERT_FALSE(cut.empty());
    EXPECT_LE(run.length_of(cut), 1.25 * (R - r));
    // The straight way across the narrowest gap.
    EXPECT_NEAR(run.length_of(cut), R - r - offset, 1e-9);
    EXPECT_TRUE(run.links_mutual());
    EXPECT_EQ(run.reach(0), run.count());

    // One path joined the two loops into one.
    EXPECT_EQ(seam.seed(), 1u);
}

TEST(MvSeamConnect, SplitInnerEdgeIsCrossedOnlyWhenNothingElseJoins)
{
    struct Case {
        const char* name;
        bool all_forbidden; // every radial edge an inner edge of a split polygon
    };
    const Case cases[] = {{"one plain way across", false}, {"only inner edges", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_annulus(12, 1, 1.0, 1.5));
        const uint32_t plain = 5;
        forbid_radial_edges(mesh.get(), 12, c.all_forbidden ? MV_LINK_OPEN : plain);
        CutRun run(mesh.get());
        Seam seam(run);
        std::vector<uint32_t> cut;
        EXPECT_NE(seam.seed_and_set(2, 0.0f, &cut), 0u);
        ASSERT_FALSE(cut.empty());
        bool crossed_inner = false;
        for (uint32_t k : cut)
            crossed_inner = crossed_inner || mesh->edge_flag[k] == MvEdgeFlag::split_inner;
        EXPECT_EQ(crossed_inner, c.all_forbidden);
        if (!c.all_forbidden) {
            ASSERT_EQ(cut.size(), 1u);
            uint32_t k = radial_corner(plain);
            EXPECT_TRUE(cut[0] == k || cut[0] == mesh->neighbour[k]);
        }
    }
}

TEST(MvSeamConnect, OriginOnTheSeamCentreCanStillWin)
{
    // Only one way across is plain; its inner end lies on the seam centre,
    // where the direction to the centre has no length.
    TCoreMesh mesh(t_mesh_annulus(12, 1, 1.0, 1.5));
    const uint32_t plain = 7;
    forbid_radial_edges(mesh.get(), 12, plain);
    const double* centre = mv_corner_position(mesh.get(), radial_corner(plain));
    for (int k = 0; k < 3; k++)
        mesh->seam_centre[k] = centre[k];
    CutRun run(mesh.get());
    Seam seam(run);
    std::vector<uint32_t> cut;
    EXPECT_EQ(seam.seed_and_set(2, 0.0f, &cut), 2u);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NE(mesh->edge_flag[cut[0]], MvEdgeFlag::split_inner);
}

TEST(MvSeamConnect, RepeatedSeedingKeepsEveryWaitingCorner)
{
    // A thin annulus: every border vertex pushes its one inner edge, a
    // quarter of the corners per loop; six seedings of both loops outgrow
    // the first queue (twice the corners).
    TCoreMesh mesh(t_mesh_annulus(16, 1, 1.0, 1.2, 0.05));
    CutRun once(mesh.get());
    std::vector<uint32_t> start = once.links();
    {
        Seam seam(once);
        ASSERT_EQ(seam.seed(), 2u);
        EXPECT_EQ(seam.set(0.0f), 2u);
    }
    std::vector<uint32_t> expected = once.cut_since(start);

    CutRun again(mesh.get());
    Seam seam(again);
    mv_seam_connect_reset(mesh.get(), again.list.data(), again.count(), &seam.context);
    // Corner 1 of quad 0 is on the outer loop, corner 3 on the inner one, in
    // the order mv_seam_connect meets them.
    for (int round = 0; round < 6; round++)
        for (uint32_t c : {1u, 3u})
            mv_seam_path_search(mesh.get(), &seam.context, again.normals, again.angles,
                                again.adjacency.data(), c, c, 0, 1.0);
    const uint32_t first_room = 2 * again.total();
    ASSERT_GT(seam.context.queue_length, first_room);
    EXPECT_EQ(seam.context.queue_count, seam.context.queue_length);
    // Loops seeded again count again, but the joined pair is the same.
    EXPECT_NE(seam.set(0.0f), 0u);
    EXPECT_EQ(again.cut_since(start), expected);
    EXPECT_EQ(seam.context.queue_count, 0u);
}

TEST(MvSeamConnect, LoneBorderVertexPushesNothing)
{
    // Every vertex of a single quad is used by that quad alone.
    TCoreMesh mesh(t_mesh_grid(1, 1));
    CutRun run(mesh.get());
    Seam seam(run);
    EXPECT_EQ(seam.seed(), 1u);
    EXPECT_EQ(seam.context.queue_length, 0u);
    EXPECT_EQ(seam.set(0.0f), 0u);
}

TEST(MvSeamConnect, ClosedRegionHasNoSeam)
{
    TCoreMesh mesh(t_mesh_cube());
    CutRun run(mesh.get());
    Seam seam(run);
    std::vector<uint32_t> cut;
    EXPECT_EQ(seam.seed_and_set(0, 0.0f, &cut), 0u);
    EXPECT_TRUE(cut.empty());
}

// ---------------------------------------------------------------------------
// One loop

TEST(MvSeamConnect, UShapedDiscIsCutAtItsPinchOnlyAboveTheMinimumScore)
{
    TCoreMesh mesh(t_mesh_grid_cells(10, 9, u_shape));
    struct Case {
        const char* name;
        float min_score;
        uint32_t answer;
    };
    const Case cases[] = {{"minimum score 0", 0.0f, 1}, {"large minimum score", 1e6f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutRun run(mesh.get());
        Seam seam(run);
        std::vector<uint32_t> cut;
        EXPECT_EQ(seam.seed_and_set(1, c.min_score, &cut), c.answer);
        EXPECT_TRUE(run.links_mutual());
        if (c.answer == 0) {
            EXPECT_TRUE(cut.empty());
            continue;
        }
        // Straight across the base beside the slot (2 rows), into two pieces.
        EXPECT_DOUBLE_EQ(run.length_of(cut), 2.0);
        EXPECT_EQ(pieces(run), 2u);
    }
}

TEST(MvSeamConnect, NearEqualParallelSeamsAreBothCut)
{
    struct Case {
        const char* name;
        TMesh shape;
        uint32_t loops;
        double seam_length; // of each of the two seams
    };
    // A symmetric U has two equal pinches beside its slot; a concentric
    // annulus has equal radial ways all round, and two of them, parallel,
    // cut it in halves.
    const Case cases[] = {
        {"symmetric U", t_mesh_grid_cells(9, 9, u_shape), 1, 2.0},
        {"concentric annulus", t_mesh_annulus(16, 4, 1.0, 2.0), 2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(c.shape);
        CutRun run(mesh.get());
        Seam seam(run);
        std::vector<uint32_t> cut;
        EXPECT_EQ(seam.seed_and_set(c.loops, 0.0f, &cut), 1u);
        EXPECT_NEAR(run.length_of(cut), 2 * c.seam_length, 1e-9);
        EXPECT_EQ(pieces(run), c.loops == 1 ? 3u : 2u);
    }
}

TEST(MvSeamConnect, IslandAdjacencyFormCutsTheSame)
{
    TCoreMesh mesh(t_mesh_grid_cells(10, 9, u_shape));
    CutRun run(mesh.get());
    {
        Seam seam(run);
        seam.seed();
        seam.set(0.0f);
    }
    std::vector<MvIslandAdjacency> island = t_island_adjacency(mesh.get());
    CutRun fresh(mesh.get());
    MvSeamContext context{};
    mv_seam_connect_init(mesh.get(), &context, fresh.lengths, fresh.classes.data());
    mv_seam_connect_reset(mesh.get(), fresh.list.data(), fresh.count(), &context);
    EXPECT_EQ(mv_seam_connect(mesh.get(), &context, fresh.list.data(), fresh.count(),
                              fresh.normals, fresh.angles, island.data(), 0),
              1u);
    EXPECT_EQ(mv_seam_connect_set(mesh.get(), fresh.lengths, island.data(), fresh.classes.data(),
                                  fresh.list.data(), fresh.count(), &context, 0, 0.0f),
              1u);
    mv_seam_connect_free(&context);
    EXPECT_EQ(t_link_values(island), run.links());
}

// ---------------------------------------------------------------------------
// Listing

TEST(MvSeamConnectCut, ListsTheSeamWithoutCuttingUpToItsLimit)
{
    struct Case {
        const char* name;
        uint32_t rings;
        bool listed;
    };
    // An open tube of four sides: its two rims are the loops, the seam runs
    // the tube's length.
    const Case cases[] = {{"100 rings", 100, true}, {"1100 rings", 1100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_scale(t_mesh_cylinder(4, c.rings, false), 1, 1, c.rings));
        CutRun run(mesh.get());
        Seam seam(run);
        std::vector<uint32_t> before = run.links();
        ASSERT_EQ(seam.seed(), 2u);
        std::vector<uint32_t> out(MV_SEAM_LIST_MAX + 8, MV_LINK_OPEN);
        uint32_t n = seam.list(0.0f, out.data());
        EXPECT_EQ(run.links(), before);
        if (!c.listed) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        // Every listed corner is linked, and each path crosses every ring.
        ASSERT_GE(n, c.rings);
        ASSERT_LE(n, MV_SEAM_LIST_MAX);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_LT(run.adjacency[out[i]], run.total());
        EXPECT_EQ(out[n], MV_LINK_OPEN);
    }
}


// ---------------------------------------------------------------------------
// Links that do not point back

TEST(MvSeamConnectFuzz, CorruptedLinksEndEveryCall)
{
    fuzz_runs([](CutRun&) {}, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        const MvMesh* mesh = run.mesh;
        Seam seam(run);
        const uint32_t holes = static_cast<uint32_t>(seed % 3) * 3;
        for (float min_score : {0.0f, 50.0f}) {
            mv_seam_connect_reset(mesh, run.list.data(), run.count(), &seam.context);
            mv_seam_connect(mesh, &seam.context, run.list.data(), run.count(), run.normals,
                            run.angles, run.adjacency.data(), holes);
            uint32_t state = mv_seam_connect_set(mesh, run.lengths, run.adjacency.data(),
                                                 run.classes.data(), run.list.data(), run.count(),
                                                 &seam.context, holes, min_score);
            EXPECT_LE(state, 2u);
        }
        seam.seed();
        uint32_t out[MV_SEAM_LIST_MAX];
        EXPECT_LE(seam.list(0.0f, out), MV_SEAM_LIST_MAX);
        // Stretches between any two corners, open or not, on any loop.
        mv_seam_connect_reset(mesh, run.list.data(), run.count(), &seam.context);
        for (uint32_t k = 0; k < 8; k++) {
            uint32_t start = static_cast<uint32_t>((seed * 131 + k * 977) % run.total());
            uint32_t end = static_cast<uint32_t>((seed * 17 + k * 389) % run.total());
            mv_seam_path_search(mesh, &seam.context, run.normals, run.angles,
                                run.adjacency.data(), start, k % 2 ? end : MV_LINK_OPEN, 0,
                                0.05);
        }
        EXPECT_LE(seam.set(0.0f), 2u);
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Directions kept across passes

namespace {

// The front costs a pass leaves in the context (the seam is only listed).
std::vector<double> front_costs(Seam& seam)
{
    uint32_t out[MV_SEAM_LIST_MAX];
    seam.seed();
    seam.list(0.0f, out);
    std::vector<double> costs;
    for (uint32_t c = 0; c < mv_corner_total(seam.run.mesh); c++)
        costs.push_back(seam.context.nodes[c].cost);
    return costs;
}

} // namespace

// A context keeps each corner's edge direction for the next pass. When the
// corners' vertices change, or the positions are another array, the fronts
// must come out as a fresh context makes them: turns are priced by those
// directions, so a stale one shows in the costs.
TEST(MvSeamConnect, KeptDirectionsFollowTheCornersVertices)
{
    TCoreMesh mesh(t_mesh_annulus(16, 4, 1.0, 2.0, 0.3));
    CutRun run(mesh.get());
    const uint32_t vertices = mesh->vertex_count;
    const uint32_t total = mv_corner_total(mesh.get());
    // The positions twice: as they are, then stretched along y and skewed.
    std::vector<double> both(mesh->vertex, mesh->vertex + 3 * (uint64_t)vertices);
    for (uint32_t v = 0; v < vertices; v++) {
        const double* p = &mesh->vertex[3 * (uint64_t)v];
        both.insert(both.end(), {p[0] + 0.4 * p[1], 1.7 * p[1], p[2]});
    }
    double* own = mesh->vertex;
    std::vector<uint32_t> own_corners(mesh->corner_vertex, mesh->corner_vertex + total);
    mesh->vertex = both.data();
    {
        Seam kept(run);
        std::vector<double> first = front_costs(kept);
        EXPECT_EQ(front_costs(kept), first);

        // Other vertices at the corners, in the same array.
        for (uint32_t c = 0; c < total; c++)
            mesh->corner_vertex[c] += vertices;
        std::vector<double> moved = front_costs(kept);
        EXPECT_NE(moved, first);
        {
            Seam fresh(run);
            EXPECT_EQ(front_costs(fresh), moved);
        }

        // The same vertex numbers, but another array that holds the first
        // positions under them.
        std::vector<double> swapped(both.begin() + 3 * (uint64_t)vertices, both.end());
        swapped.insert(swapped.end(), both.begin(), both.begin() + 3 * (uint64_t)vertices);
        mesh->vertex = swapped.data();
        EXPECT_EQ(front_costs(kept), first);
        {
            Seam fresh(run);
            EXPECT_EQ(front_costs(fresh), first);
        }
        for (uint32_t c = 0; c < total; c++)
            mesh->corner_vertex[c] = own_corners[c];
    }
    mesh->vertex = own;
}

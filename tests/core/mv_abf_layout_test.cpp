// The layout grows UVs from placed polygons along the solved shape, accepts
// only polygons whose edges match their expected stress, and never reports a
// region placed that holds a non-finite, folded or clockwise polygon. The
// bridge fill copies corners from two pinned sides without deep recursion.
#include "tests/core/abf_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Gives the polygon its 3D x, y as UVs (a grid in z = 0) and island 2.
void place_flat(const MvMesh* mesh, MvPolygon* polygons, uint32_t p)
{
    uint32_t first = mv_polygon_first_corner(mesh, p);
    uint32_t k = mv_polygon_corner_count(mesh, p);
    for (uint32_t j = 0; j < k; j++) {
        polygons[p].uv[2 * j] = mv_corner_position(mesh, first + j)[0];
        polygons[p].uv[2 * j + 1] = mv_corner_position(mesh, first + j)[1];
    }
    if (k == 3) {
        polygons[p].uv[6] = (polygons[p].uv[0] + polygons[p].uv[4]) * 0.5;
        polygons[p].uv[7] = (polygons[p].uv[1] + polygons[p].uv[5]) * 0.5;
    }
    polygons[p].island = 2;
}

void expect_flat_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t p, double tolerance)
{
    uint32_t first = mv_polygon_first_corner(mesh, p);
    for (uint32_t j = 0; j < mv_polygon_corner_count(mesh, p); j++) {
        EXPECT_NEAR(polygons[p].uv[2 * j], mv_corner_position(mesh, first + j)[0], tolerance);
        EXPECT_NEAR(polygons[p].uv[2 * j + 1], mv_corner_position(mesh, first + j)[1], tolerance);
    }
}

// The exact solved shape of a flat mesh: its measured angles, and its edge
// lengths over each polygon's first edge.
struct FlatShape {
    std::vector<double> angles, ratios;

    FlatShape(const MvMesh* mesh, const double* corner_angles, const double* lengths)
        : angles(corner_angles, corner_angles + mv_corner_total(mesh)),
          ratios(mv_corner_total(mesh))
    {
        for (uint32_t c = 0; c < mv_corner_total(mesh); c++) {
            uint32_t first =
                mv_polygon_first_corner(mesh, mv_corner_polygon(mesh, c));
            ratios[c] = lengths[c] / lengths[first];
        }
    }
};

uint32_t layout(AbfRun& run, const FlatShape& shape)
{
    return mv_abf_group_layout(run.mesh, run.polygons, run.adjacency.data(), shape.angles.data(),
                               shape.ratios.data(), run.stress.data(), run.lengths,
                               run.list.data(), static_cast<uint32_t>(run.list.size()));
}

// Polygon 0 placed flat, polygon 1 free, with the exact solved shape: two
// unit quads side by side, or the triangles (0, 1, 2) and (2, 1, 3) of the
// unit square.
struct PlacedPair {
    TCoreMesh mesh;
    AbfRun run{mesh.get()};
    FlatShape shape{mesh.get(), run.angles, run.lengths};

    explicit PlacedPair(bool quads) : mesh(quads ? t_mesh_grid(2, 1) : t_mesh_two_triangles())
    {
        place_flat(mesh.get(), run.polygons, 0);
    }
};

// ---------------------------------------------------------------------------
// Growth

TEST(MvAbfGroupLayout, UnplacedNeighbourFollowsItsSolvedShape)
{
    PlacedPair pair(true);
    AbfRun& run = pair.run;
    EXPECT_EQ(layout(run, pair.shape), 1u);
    EXPECT_EQ(run.polygons[1].island, 2);
    // The shared edge is copied exactly, the far corners predicted.
    EXPECT_EQ(run.polygons[1].uv[0], run.polygons[0].uv[2]);
    EXPECT_EQ(run.polygons[1].uv[6], run.polygons[0].uv[4]);
    expect_flat_uv(pair.mesh.get(), run.polygons, 1, 1e-12);
}

TEST(MvAbfGroupLayout, AcceptsPolygonsWithinTheStressTolerance)
{
    struct Case {
        const char* name;
        bool quads;
        double off; // expected stress on one edge of the unplaced polygon
        uint32_t result;
    };
    const Case cases[] = {
        {"triangle off by 0.0005", false, 0.0005, 1},
        {"triangle off by 0.002", false, 0.002, 0},
        {"quad off by 0.002", true, 0.002, 1},
        {"quad off by 0.02", true, 0.02, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedPair pair(c.quads);
        uint32_t far_edge = mv_polygon_first_corner(pair.mesh.get(), 1) + 1;
        pair.run.stress[far_edge] = c.off;
        EXPECT_EQ(layout(pair.run, pair.shape), c.result);
        EXPECT_EQ(pair.run.polygons[1].island, c.result ? 2 : MV_ISLAND_NONE);
    }
}

TEST(MvAbfGroupLayout, CornerAtAPlacedVertexTakesItsUvExactly)
{
    // 2 x 2 quads, quads 0 to 2 placed; quad 3 = (4, 5, 8, 7) is entered
    // from quad 1 across 4-5. Vertex 7 is placed in quad 2, nudged there.
    TCoreMesh mesh(t_mesh_grid(2, 2));
    AbfRun run(mesh.get());
    FlatShape shape(mesh.get(), run.angles, run.lengths);
    for (uint32_t p = 0; p < 3; p++)
        place_flat(mesh.get(), run.polygons, p);
    run.polygons[2].uv[4] += 0.001; // quad 2 = (3, 4, 7, 6), corner 2 at vertex 7
    EXPECT_EQ(layout(run, shape), 1u);
    EXPECT_EQ(run.polygons[3].uv[6], run.polygons[2].uv[4]);
    EXPECT_EQ(run.polygons[3].uv[7], run.polygons[2].uv[5]);
    // Vertex 8 is estimated from the quad's own shape.
    EXPECT_NEAR(run.polygons[3].uv[4], 2, 1e-3);
    EXPECT_NEAR(run.polygons[3].uv[5], 2, 1e-3);
}

TEST(MvAbfGroupLayout, StopsQueueingAfterTheFirstDisagreement)
{
    // Four quads in a row, quad 1 placed. Quad 2 is queued first and
    // refused; quad 0 was queued already and is placed; quad 3 never is.
    TCoreMesh mesh(t_mesh_grid(4, 1));
    AbfRun run(mesh.get());
    FlatShape shape(mesh.get(), run.angles, run.lengths);
    place_flat(mesh.get(), run.polygons, 1);
    run.stress[mv_polygon_first_corner(mesh.get(), 2) + 2] = 0.5;
    EXPECT_EQ(layout(run, shape), 2u);
    EXPECT_EQ(run.polygons[0].island, 2);
    EXPECT_EQ(run.polygons[2].island, MV_ISLAND_NONE);
    EXPECT_EQ(run.polygons[3].island, MV_ISLAND_NONE);
}

TEST(MvAbfGroupLayout, FailsOnAnyBadPolygonEvenTheLast)
{
    struct Case {
        const char* name;
        bool quads;
        double angle;          // solved angles of polygon 1 (0: the true ones)
        double placed_value;   // replaces uv[0] of a placed polygon (0: keep)
        bool both_placed;
    };
    const Case cases[] = {
        {"last quad turns clockwise", true, -kPi / 2, 0, false},
        {"last triangle turns clockwise", false, -kPi / 4, 0, false},
        {"last quad not a number", true, NAN, 0, false},
        {"placed polygon not a number, nothing left", true, 0, NAN, true},
        {"placed polygon infinite, nothing left", true, 0, INFINITY, true},
        {"placed polygon infinite", false, 0, INFINITY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedPair pair(c.quads);
        const MvMesh* mesh = pair.mesh.get();
        if (c.both_placed)
            place_flat(mesh, pair.run.polygons, 1);
        // The last placed polygon carries the bad value, at a corner that
        // the shared edge does not copy.
        if (c.placed_value != 0)
            pair.run.polygons[c.both_placed ? 1 : 0].uv[0] = c.placed_value;
        if (c.angle != 0) {
            uint32_t first = mv_polygon_first_corner(mesh, 1);
            for (uint32_t j = 0; j < mv_polygon_corner_count(mesh, 1); j++)
                pair.shape.angles[first + j] = c.angle;
        }
        EXPECT_EQ(layout(pair.run, pair.shape), 0u);
    }
}

TEST(MvAbfVertexUvAverage, ExactAtAPlacedVertexElseMeanOfPredictions)
{
    TCoreMesh mesh(t_mesh_grid(2, 1));
    AbfRun run(mesh.get());
    FlatShape shape(mesh.get(), run.angles, run.lengths);
    double uv[2];
    // Nothing placed: no prediction, NaN.
    EXPECT_TRUE(mv_abf_vertex_uv_average(mesh.get(), run.polygons, run.adjacency.data(), 6, uv,
                                         shape.angles.data(), shape.ratios.data()));
    EXPECT_TRUE(std::isnan(uv[0]));
    place_flat(mesh.get(), run.polygons, 0);
    // Quad 1 corner 3 (vertex 4) is also quad 0's corner 2: exact.
    EXPECT_FALSE(mv_abf_vertex_uv_average(mesh.get(), run.polygons, run.adjacency.data(), 7, uv,
                                          shape.angles.data(), shape.ratios.data()));
    EXPECT_EQ(uv[0], run.polygons[0].uv[4]);
    EXPECT_EQ(uv[1], run.polygons[0].uv[5]);
    // Quad 1 corner 2 (vertex 5) is predicted across the shared edge.
    EXPECT_TRUE(mv_abf_vertex_uv_average(mesh.get(), run.polygons, run.adjacency.data(), 6, uv,
                                         shape.angles.data(), shape.ratios.data()));
    EXPECT_NEAR(uv[0], 2, 1e-12);
    EXPECT_NEAR(uv[1], 1, 1e-12);
}

TEST(MvAbfQuadPlace, BlendsPredictionsIntoTheCurrentCorners)
{
    // A 2 x 1 rectangle: edge ratios 1, 0.5, 1, 0.5; w = (0.5 + 0.5) / 2.
    const double angles[4] = {kPi / 2, kPi / 2, kPi / 2, kPi / 2};
    const double ratios[4] = {1, 0.5, 1, 0.5};
    struct Case {
        const char* name;
        uint32_t i;
        double uv[8];
        double expected[8];
    };
    const Case cases[] = {
        {"predictions agree", 0, {0, 0, 2, 0, 2, 1, 0, 1}, {0, 0, 2, 0, 2, 1, 0, 1}},
        {"corners at the origin", 0, {0, 0, 2, 0, 0, 0, 0, 0},
         {0, 0, 2, 0, 2.0 / 3, 1.0 / 3, 0, 1.0 / 3}},
        {"known edge 2", 2, {0, 0, 0, 0, 2, 1, 0, 1}, {0, 0, 2.0 / 3, 0, 2, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double uv[8];
        for (int k = 0; k < 8; k++)
            uv[k] = c.uv[k];
        mv_abf_quad_place(uv, c.i, angles, ratios);
        for (int k = 0; k < 8; k++)
            EXPECT_NEAR(uv[k], c.expected[k], 1e-12) << k;
    }
}

// ---------------------------------------------------------------------------
// Bridge fill

TEST(MvAbfQuadFill, FillsARowPinnedOnBothSides)
{
    TCoreMesh mesh(t_mesh_grid(5, 3));
    AbfRun run(mesh.get());
    for (uint32_t p = 0; p < 15; p++)
        if (p / 5 != 1)
            place_flat(mesh.get(), run.polygons, p);
    EXPECT_EQ(mv_abf_quad_fill(mesh.get(), run.polygons, run.adjacency.data(), 7, 6), 5u);
    for (uint32_t p = 5; p < 10; p++) {
        EXPECT_EQ(run.polygons[p].island, 6);
        expect_flat_uv(mesh.get(), run.polygons, p, 0);
    }
    // A placed polygon, or one pinned on no two opposite sides, fills nothing.
    EXPECT_EQ(mv_abf_quad_fill(mesh.get(), run.polygons, run.adjacency.data(), 7, 6), 0u);
}

TEST(MvAbfQuadFill, FillsTrianglesPinnedOnTwoEdges)
{
    // Four triangles round the centre 4 of the square 0-1-2-3; 0 and 2 placed.
    TMesh source;
    for (int i = 0; i < 4; i++)
        source.add_vertex(i == 1 || i == 2 ? 2 : 0, i >= 2 ? 2 : 0, 0);
    source.add_vertex(1, 1, 0);
    for (uint32_t i = 0; i < 4; i++)
        source.add_polygon({i, (i + 1) % 4, 4});
    TCoreMesh mesh(source);
    AbfRun run(mesh.get());
    place_flat(mesh.get(), run.polygons, 0);
    place_flat(mesh.get(), run.polygons, 2);
    for (uint32_t p : {1u, 3u}) {
        EXPECT_EQ(mv_abf_quad_fill(mesh.get(), run.polygons, run.adjacency.data(), p, 2), 1u);
        expect_flat_uv(mesh.get(), run.polygons, p, 0);
        EXPECT_EQ(run.polygons[p].uv[6], 0.5 * (run.polygons[p].uv[0] + run.polygons[p].uv[4]));
    }
}

TEST(MvAbfQuadFill, LeavesAFilledPolygonThatComesOutBad)
{
    // The top quad is placed mirrored left to right (and wider): the quad
    // bridged between it and the bottom one would be (0,1) (1,1) (0.2,2)
    // (1.5,2), folded over.
    TCoreMesh mesh(t_mesh_grid(1, 3));
    AbfRun run(mesh.get());
    place_flat(mesh.get(), run.polygons, 0);
    place_flat(mesh.get(), run.polygons, 2);
    const double mirrored[8] = {1.5, 2, 0.2, 2, 0.2, 3, 1.5, 3};
    for (int k = 0; k < 8; k++)
        run.polygons[2].uv[k] = mirrored[k];
    EXPECT_EQ(mv_abf_quad_fill(mesh.get(), run.polygons, run.adjacency.data(), 1, 2), 0u);
    EXPECT_EQ(run.polygons[1].island, MV_ISLAND_NONE);
}

// A strip pinned along both long sides is bridged from one end to the
// other; the fill must not need a stack frame per quad.
struct StripFill {
    const MvMesh* mesh;
    MvPolygon* polygons;
    const MvStageAdjacency* adjacency;
    uint32_t filled;
};

void* strip_fill(void* user)
{
    StripFill* s = static_cast<StripFill*>(user);
    s->filled = mv_abf_quad_fill(s->mesh, s->polygons, s->adjacency, s->mesh->quad_corners / 12, 3);
    return nullptr;
}

TEST(MvAbfQuadFill, LongStripsNeedNoDeepStack)
{
    const uint32_t n = 20000;
    AbfMesh mesh(abf_grid(n, 3, 0, 0, true));
    AbfRun run(mesh.get());
    for (uint32_t p = 0; p < 3 * n; p++)
        if (p / n != 1)
            place_flat(mesh.get(), run.polygons, p);
    StripFill s = {mesh.get(), run.polygons, run.adjacency.data(), 0};
    // Start at the row's first quad, on a thread with a small stack.
    ASSERT_EQ(mesh.get()->quad_corners / 12, n);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, strip_fill, &s), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(s.filled, n);
    for (uint32_t p = n; p < 2 * n; p++)
        ASSERT_EQ(run.polygons[p].island, 3);
}

} // namespace

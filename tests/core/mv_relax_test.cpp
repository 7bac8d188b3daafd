// PRE-SMOOTH and the smoothed normals: neighbour averaging over the island
// adjacency that keeps symmetric points in place, stays finite on
// degenerate input and never touches the mesh's own positions.
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Smoothed {
    double* positions;
    ~Smoothed() { c_mem_free(positions, __FILE__, __LINE__); }
};

// The centre of a 2 x 2 grid has its four neighbours at equal distances
// round it, and the whole grid shrinks symmetrically: it stays where it is,
// while the corners move inwards. The mesh keeps its own positions.
TEST(MvRelax, SmoothingKeepsSymmetricPointsInPlace)
{
    ShapeScene s(t_mesh_grid(2, 2), MvPolygonClass::soft);
    std::vector<double> own(s.mesh->vertex, s.mesh->vertex + 3 * s.mesh->vertex_count);
    Smoothed out{mv_vertices_smooth(s.m(), s.adjacency.data(), s.lengths)};
    EXPECT_EQ(std::vector<double>(s.mesh->vertex, s.mesh->vertex + own.size()), own);
    const double* centre = &out.positions[3 * 4];
    EXPECT_NEAR(centre[0], 1, 1e-12);
    EXPECT_NEAR(centre[1], 1, 1e-12);
    EXPECT_NEAR(centre[2], 0, 1e-12);
    const double* corner = &out.positions[0];
    EXPECT_GT(corner[0], 0.01);
    EXPECT_NEAR(corner[0], corner[1], 1e-12);
}

// Coincident vertices give an edge of length 0 (weight 1/0) and a vertex
// that no polygon uses has no weight at all: neither may turn a position
// into something that is not a number. The unused vertex stays put.
TEST(MvRelax, SmoothingIsFiniteOnDegenerateInput)
{
    TMesh m = t_mesh_grid(2, 1);
    uint32_t twin = m.add_vertex(2, 1, 0); // where vertex 5 is
    m.add_vertex(7, 8, 9);                 // used by no polygon
    m.add_polygon({2, 5, twin});           // an edge of length 0
    ShapeScene s(m, MvPolygonClass::soft);
    ASSERT_EQ(s.lengths[s.corner_of(2, 5, twin)], 0.0);
    Smoothed out{mv_vertices_smooth(s.m(), s.adjacency.data(), s.lengths)};
    for (uint32_t i = 0; i < 3 * s.mesh->vertex_count; i++)
        ASSERT_TRUE(std::isfinite(out.positions[i])) << "value " << i;
    const double* unused = &out.positions[3 * (s.mesh->vertex_count - 1)];
    EXPECT_EQ(unused[0], 7);
    EXPECT_EQ(unused[1], 8);
    EXPECT_EQ(unused[2], 9);
}

TEST(MvRelax, NormalsAveragedOverLinks)
{
    // Two quads folded by 90 degrees about their shared edge: both end with
    // the mean of the two normals.
    TMesh fold;
    fold.add_vertex(0, 0, 0);
    fold.add_vertex(1, 0, 0);
    fold.add_vertex(1, 1, 0);
    fold.add_vertex(0, 1, 0);
    fold.add_vertex(1, 0, 1);
    fold.add_vertex(1, 1, 1);
    fold.add_polygon({0, 1, 2, 3});
    fold.add_polygon({1, 4, 5, 2});
    ShapeScene s(fold, MvPolygonClass::soft);
    double* relaxed = mv_relax_run(s.m(), s.adjacency.data(), s.mesh->vertex);
    double mean[3] = {s.normal(0)[0] + s.normal(1)[0], s.normal(0)[1] + s.normal(1)[1],
                      s.normal(0)[2] + s.normal(1)[2]};
    mv_normalize3(mean);
    for (uint32_t p = 0; p < 2; p++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(relaxed[3 * p + k], mean[k], 1e-12) << p;
    c_mem_free(relaxed, __FILE__, __LINE__);

    // Cut apart, each keeps its own normal.
    s.cut_all();
    relaxed = mv_relax_run(s.m(), s.adjacency.data(), s.mesh->vertex);
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_NEAR(relaxed[i], s.normals[i], 1e-12);
    c_mem_free(relaxed, __FILE__, __LINE__);
}

// A triangle folded flat back onto its neighbour across their shared edge:
// the two unit normals cancel out, and each keeps its own instead of
// becoming NaN.
TEST(MvRelax, CancellingNormalsStayFinite)
{
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 0, 0);
    m.add_vertex(0, 1, 0);
    m.add_vertex(0.2, 0.2, 0);
    m.add_polygon({0, 1, 2});
    m.add_polygon({2, 1, 3});
    ShapeScene s(m, MvPolygonClass::soft);
    ASSERT_EQ(s.normal(0)[2], -s.normal(1)[2]);
    double* relaxed = mv_relax_run(s.m(), s.adjacency.data(), s.mesh->vertex);
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(relaxed[i], s.normals[i]) << i;
    c_mem_free(relaxed, __FILE__, __LINE__);
}

} // namespace

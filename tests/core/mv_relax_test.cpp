// PRE-SMOOTH and the smoothed normals: neighbour averaging over the island
// adjacency that keeps symmetric points in place, stays finite on
// degenerate input and never touches the mesh's own positions.
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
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

// The corner walk PRE-SMOOTH is defined by: every edge pulls both its ends,
// the sums taken in corner order. Written here the plain way, as the
// reference the stage must match bit for bit.
std::vector<double> smooth_by_corner_walk(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                                          const double* lengths)
{
    const uint32_t vertices = mesh->vertex_count;
    std::vector<double> read(mesh->vertex, mesh->vertex + 3 * vertices);
    std::vector<double> write(3 * vertices), weight(vertices);
    for (int round = 0; round < 80; round++) {
        std::fill(write.begin(), write.end(), 0.0);
        std::fill(weight.begin(), weight.end(), 0.0);
        for (uint32_t j = 0; j < mv_corner_total(mesh); j++) {
            double w = 1.0 / lengths[j] * (adjacency[j] == MV_LINK_OPEN ? 16.0 : 1.0);
            if (!std::isfinite(w))
                continue;
            uint32_t a = mesh->corner_vertex[j], b = mesh->corner_vertex[mv_corner_next(mesh, j)];
            weight[a] += w;
            weight[b] += w;
            for (int k = 0; k < 3; k++) {
                write[3 * a + k] += w * read[3 * b + k];
                write[3 * b + k] += w * read[3 * a + k];
            }
        }
        for (uint32_t v = 0; v < vertices; v++) {
            double moved[3];
            for (int k = 0; k < 3; k++)
                moved[k] = (weight[v] * read[3 * v + k] + write[3 * v + k]) * 0.5 / weight[v];
            bool finite = std::isfinite(moved[0]) && std::isfinite(moved[1]) &&
                          std::isfinite(moved[2]);
            for (int k = 0; k < 3; k++)
                write[3 * v + k] = finite ? moved[k] : read[3 * v + k];
        }
        read.swap(write);
    }
    return read;
}

// The stage gathers the pulls per vertex instead of walking the corners; the
// result must not change by a bit, whatever order the polygons come in: a
// sphere of quads and triangles with a seam, its polygons shuffled, an unused
// vertex and a zero-length edge.
TEST(MvRelax, SmoothingMatchesTheCornerWalkExactly)
{
    TMesh sphere = t_mesh_seam_split(9, 7);
    TMesh m;
    m.pos = sphere.pos;
    std::vector<std::vector<uint32_t>> polygons = t_polygons(sphere);
    for (size_t i = 0; i < polygons.size(); i++)
        m.add_polygon(polygons[(i * 37) % polygons.size()]);
    m.add_vertex(5, 5, 5); // used by no polygon
    uint32_t twin = m.add_vertex(sphere.pos[0], sphere.pos[1], sphere.pos[2]);
    m.add_polygon({0, twin, polygons[0][1]});
    ASSERT_EQ(std::gcd(polygons.size(), (size_t)37), 1u);
    ShapeScene s(m, MvPolygonClass::soft);
    Smoothed out{mv_vertices_smooth(s.m(), s.adjacency.data(), s.lengths)};
    std::vector<double> expected = smooth_by_corner_walk(s.m(), s.adjacency.data(), s.lengths);
    ASSERT_EQ(expected.size(), 3 * (size_t)s.mesh->vertex_count);
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(std::memcmp(&out.positions[i], &expected[i], sizeof(double)), 0)
            << "value " << i << ": " << out.positions[i] << " against " << expected[i];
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

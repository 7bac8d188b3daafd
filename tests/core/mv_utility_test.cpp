// Corner numbering, the validity and split tests of input polygons, the 2D
// polygon tests, corner and edge measures, the fan walk and the cut of
// double links.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

MvMesh counts(uint32_t paired, uint32_t quads, uint32_t triangles)
{
    MvMesh m = {};
    m.paired_corners = paired;
    m.quad_corners = quads;
    m.triangle_corners = triangles;
    return m;
}

TEST(MvUtility, Numbering)
{
    // One paired quad, one input quad, two triangles.
    MvMesh m = counts(4, 8, 6);
    ASSERT_EQ(mv_polygon_count(&m), 4u);
    ASSERT_EQ(mv_corner_total(&m), 14u);
    const uint32_t first[4] = {0, 4, 8, 11};
    for (uint32_t p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        uint32_t n = p < 2 ? 4 : 3;
        EXPECT_EQ(mv_polygon_first_corner(&m, p), first[p]);
        EXPECT_EQ(mv_polygon_corner_count(&m, p), n);
        EXPECT_EQ(mv_polygon_is_quad(&m, p), p < 2);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t c = first[p] + i;
            EXPECT_EQ(mv_corner_polygon(&m, c), p);
            EXPECT_EQ(mv_corner_index(&m, c), i);
            EXPECT_EQ(mv_corner_next(&m, c), first[p] + (i + 1) % n);
            EXPECT_EQ(mv_corner_prev(&m, c), first[p] + (i + n - 1) % n);
            if (n == 4) {
                EXPECT_EQ(mv_corner_opposite(c), first[p] + (i + 2) % 4);
            }
        }
    }
    EXPECT_EQ(mv_corner_next(&m, 7), 4u);
    EXPECT_EQ(mv_corner_next(&m, 13), 11u);

    // Triangles only: the first triangle is corners 0, 1, 2 and polygon 0.
    MvMesh t = counts(0, 0, 6);
    EXPECT_EQ(mv_corner_polygon(&t, 2), 0u);
    EXPECT_EQ(mv_corner_next(&t, 2), 0u);
    EXPECT_EQ(mv_corner_polygon(&t, 3), 1u);
    EXPECT_EQ(mv_polygon_first_corner(&t, 1), 3u);
}

TEST(MvUtility, PolygonRecordsStartUnclassified)
{
    TCoreMesh m(t_concat(t_mesh_grid(2, 1), t_mesh_two_triangles()));
    MvPolygon* records = mv_polygon_records_alloc(m.get());
    const double square[8] = {-0.1, -0.1, 0.1, -0.1, 0.1, 0.1, -0.1, 0.1};
    for (uint32_t p = 0; p < 8 * 4; p++) {
        EXPECT_EQ(records[p].island, -1);
        EXPECT_EQ(records[p].polygon_class, MvPolygonClass::unclassified);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(records[p].uv[k], square[k]);
    }
    c_mem_free(records, __FILE__, __LINE__);
}

TEST(MvUtility, QuadSplitChoice)
{
    struct Case {
        const char* name;
        double p[12];
        int32_t expected;
    };
    const Case cases[] = {
        {"flat convex square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, -1},
        {"flat convex kite", {0, 0, 0, 2, 0, 0, 3, 2, 0, 0, 1, 0}, -1},
        // Straight at p1: the split along p1-p3 avoids the flat triangle.
        {"straight corner at p1", {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0}, 0},
        // Straight at p2: the split along p0-p2.
        {"straight corner at p2", {0, 0, 0, 2, 0, 0, 2, 1, 0, 2, 2, 0}, 1},
        // Reflex at p2: only the diagonal through p2 stays inside.
        {"concave at p2", {0, 0, 0, 2, 0, 0, 0.5, 0.5, 0, 0, 2, 0}, 1},
        {"concave at p1", {2, 0, 0, 0.5, 0.5, 0, 0, 2, 0, 0, 0, 0}, 0},
    };
    const uint32_t indices[4] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv_quad_split_choice(c.p, indices), c.expected);
    }
    // A quad bent well out of its plane splits, along the diagonal whose two
    // halves face most nearly the same way.
    auto agreement = [](const double* p, int a, int b, int c, int d, int e, int f) {
        double n[2][3];
        c_triangle_normal3d(n[0], &p[3 * a], &p[3 * b], &p[3 * c]);
        c_triangle_normal3d(n[1], &p[3 * d], &p[3 * e], &p[3 * f]);
        return n[0][0] * n[1][0] + n[0][1] * n[1][1] + n[0][2] * n[1][2];
    };
    for (double angle : {1.5, 2.0, 2.5}) {
        for (double stretch : {0.3, 1.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << angle << " " << stretch);
            TMesh bent = t_mesh_bent_quad(angle);
            bent.pos[3] *= stretch; // p1 moves along x: the halves differ
            int32_t split = mv_quad_split_choice(bent.pos.data(), indices);
            ASSERT_NE(split, -1);
            double along02 = agreement(bent.pos.data(), 0, 1, 2, 0, 2, 3);
            double along13 = agreement(bent.pos.data(), 0, 1, 3, 1, 2, 3);
            EXPECT_EQ(split, along02 >= along13 ? 1 : 0);
        }
    }
    // A slight bend keeps the quad whole.
    EXPECT_EQ(mv_quad_split_choice(t_mesh_bent_quad(0.3).pos.data(), indices), -1);
}

TEST(MvUtility, PolygonValidity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0..3 a unit square, 4 on top of 1, 5 and 6 on the line through 0 and 1.
    const double v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, nan, 0, 0};
    struct QuadCase {
        const char* name;
        uint32_t i[4];
        bool valid;
    };
    const QuadCase quads[] = {
        {"square", {0, 1, 2, 3}, true},
        {"one flat corner triangle", {0, 1, 5, 2}, true},
        {"repeated index", {0, 1, 1, 2}, false},
        {"repeated across", {0, 1, 0, 2}, false},
        {"index out of range", {0, 1, 2, 8}, false},
        {"zero side", {0, 1, 4, 2}, false},
        {"zero diagonal", {1, 2, 4, 3}, false},
        {"all on one line", {0, 1, 5, 6}, false},
    };
    for (const QuadCase& c : quads) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv_quad_is_valid(v, c.i, 8), c.valid);
    }
    struct TriangleCase {
        const char* name;
        uint32_t i[3];
        bool valid;
    };
    const TriangleCase triangles[] = {
        {"triangle", {0, 1, 2}, true},
        {"index out of range", {0, 1, 8}, false},
        {"repeated index", {0, 2, 0}, false},
        {"zero edge", {1, 4, 2}, false},
        {"on one line", {0, 5, 6}, false},
        {"NaN corner counts as nondegenerate", {0, 1, 7}, true},
    };
    for (const TriangleCase& c : triangles) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv_triangle_is_valid(v, c.i, 8), c.valid);
    }
}

TEST(MvUtility, Polygon2dTests)
{
    struct Case {
        const char* name;
        double uv[8];
        bool quad;
        int folded;
        int invalid;
    };
    const Case cases[] = {
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}, true, 0, 0},
        {"clockwise square", {0, 0, 0, 1, 1, 1, 1, 0}, true, 1, 1},
        {"bow tie", {0, 0, 2, 0, 0, 1, 2, 1.2}, true, 1, 1},
        {"edge 0-1 crosses edge 2-3", {0, 0, 2, 0, 0, 1, 1, -1}, true, 1, 1},
        {"counter-clockwise triangle", {0, 0, 1, 0, 0, 1, 0, 0.5}, false, 0, 0},
        {"clockwise triangle", {0, 0, 0, 1, 1, 0, 0.5, 0}, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.quad) {
            EXPECT_EQ(mv_quad2d_is_folded(c.uv), c.folded);
        }
        EXPECT_EQ(mv_polygon2d_is_invalid(c.uv, c.quad), c.invalid);
    }
}

TEST(MvUtility, CornerAngles)
{
    // A straight corner is a half turn even where rounding puts the cosine
    // just below -1 (acos would give NaN); two edges the same way give 0.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int trial = 0; trial < 2000; trial++) {
        double v[3] = {u(rng), u(rng), u(rng)}, d[3] = {u(rng), u(rng), u(rng)};
        double s = std::fabs(u(rng)) + 0.01, t = std::fabs(u(rng)) + 0.01;
        TMesh m;
        m.add_vertex(v[0] - s * d[0], v[1] - s * d[1], v[2] - s * d[2]);
        m.add_vertex(v[0], v[1], v[2]);
        m.add_vertex(v[0] + t * d[0], v[1] + t * d[1], v[2] + t * d[2]);
        m.add_polygon({0, 1, 2});
        TCoreMesh core(m);
        double angle = mv_corner_angle(core.get(), 1);
        ASSERT_FALSE(std::isnan(angle)) << "trial " << trial;
        EXPECT_NEAR(angle, kPi, 1e-6);
        // From corner 0 both edges point towards 1 and 2: no angle.
        EXPECT_EQ(mv_corner_angle(core.get(), 0), 0);
    }

    TCoreMesh right(t_mesh_two_triangles());
    EXPECT_DOUBLE_EQ(mv_corner_angle(right.get(), 0), kPi / 2);
    EXPECT_DOUBLE_EQ(mv_corner_angle(right.get(), 1), kPi / 4);
}

TEST(MvUtility, UvAnglesAndEdges)
{
    TCoreMesh m(t_concat(t_mesh_grid(1, 1), t_mesh_two_triangles()));
    MvPolygon* records = mv_polygon_records_alloc(m.get());
    const double triangle_uv[8] = {0, 0, 2, 0, 0, 2, 9, 9};
    for (int k = 0; k < 8; k++)
        records[1].uv[k] = triangle_uv[k];
    EXPECT_DOUBLE_EQ(mv_corner_angle_uv(m.get(), records, 4), kPi / 2);
    EXPECT_DOUBLE_EQ(mv_corner_angle_uv(m.get(), records, 6), kPi / 4);
    // The triangle's last edge closes on its first corner, not the fourth pair.
    double start[2], end[2];
    mv_edge_uv_get(m.get(), records, 6, start, end);
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[1], 2);
    EXPECT_EQ(end[0], 0);
    EXPECT_EQ(end[1], 0);
    mv_edge_uv_get(m.get(), records, 3, start, end);
    EXPECT_EQ(start[0], -0.1);
    EXPECT_EQ(start[1], 0.1);
    EXPECT_EQ(end[0], -0.1);
    EXPECT_EQ(end[1], -0.1);
    EXPECT_DOUBLE_EQ(mv_corner_angle_uv(m.get(), records, 0), kPi / 2);
    c_mem_free(records, __FILE__, __LINE__);
}

TEST(MvUtility, DihedralSign)
{
    // Core normals point into the cube, so the far side of every convex edge
    // lies along them.
    TCoreMesh cube(t_mesh_cube());
    double* normals = mv_polygon_normals(cube.get(), cube->vertex);
    for (uint32_t c = 0; c < 24; c++)
        EXPECT_NEAR(mv_edge_dihedral_sign(cube.get(), cube->neighbour, normals, c), 1, 1e-12);
    c_mem_free(normals, __FILE__, __LINE__);

    TCoreMesh flat(t_mesh_grid(2, 2));
    normals = mv_polygon_normals(flat.get(), flat->vertex);
    for (uint32_t c = 0; c < 16; c++)
        EXPECT_NEAR(mv_edge_dihedral_sign(flat.get(), flat->neighbour, normals, c), 0, 1e-12);
    c_mem_free(normals, __FILE__, __LINE__);
}

TEST(MvUtility, VertexBestEdge)
{
    // 6 7 8
    // 3 4 5   vertices of a 2 x 2 grid; quads 0 (0,1,4,3), 1, 2, 3 (4,5,8,7)
    // 0 1 2
    TCoreMesh m(t_mesh_grid(2, 2));
    uint32_t out = 0;
    {
        // Around the inner vertex 4, entered along corner 1 (1 -> 4).
        double d[3] = {1, 0.1, 0};
        EXPECT_TRUE(mv_vertex_best_edge(m.get(), m->neighbour, 1, d, &out));
        EXPECT_EQ(out, 12u);
        EXPECT_EQ(d[0], 1);
        EXPECT_EQ(d[1], 0);
        double back[3] = {0, -1, 0}; // the edge back along corner 1 is no candidate
        EXPECT_TRUE(mv_vertex_best_edge(m.get(), m->neighbour, 1, back, &out));
        EXPECT_NE(m->corner_vertex[mv_corner_next(m.get(), out)], 1u);
    }
    {
        // Border vertex 1: the walk meets the open rim after one edge.
        double d[3] = {1, 0, 0};
        EXPECT_FALSE(mv_vertex_best_edge(m.get(), m->neighbour, 0, d, &out));
        EXPECT_EQ(out, 1u);
        EXPECT_EQ(d[1], 1);
        // The first edge examined is already open: nothing changes.
        double e[3] = {0.3, 0.4, 0.5};
        EXPECT_FALSE(mv_vertex_best_edge(m.get(), m->neighbour, 3, e, &out));
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(e[0], 0.3);
        EXPECT_EQ(e[2], 0.5);
    }
    {
        // Links bent into a loop that never returns to the start: the walk
        // must give up rather than circle.
        TCoreMesh cube(t_mesh_cube());
        uint32_t d = 8;
        cube->neighbour[mv_corner_next(cube.get(), d)] = d;
        cube->neighbour[1] = d;
        double dir[3] = {1, 0, 0};
        EXPECT_FALSE(mv_vertex_best_edge(cube.get(), cube->neighbour, 0, dir, &out));
    }
}

TEST(MvUtility, CutDoubleLinks)
{
    // Quad A (0,1,2,3) and quad B (2,1,0,4) share two sides; quad C (3,2,5,6)
    // shares one side with A.
    TMesh t;
    const double p[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {0.5, 0.5, 1}, {1, 2, 0}, {0, 2, 0}};
    for (const auto& q : p)
        t.add_vertex(q[0], q[1], q[2]);
    t.add_polygon({0, 1, 2, 3});
    t.add_polygon({2, 1, 0, 4});
    t.add_polygon({3, 2, 5, 6});
    TCoreMesh m(t);
    MvNeighbour* n = m->neighbour;
    ASSERT_EQ(n[0], 5u);
    ASSERT_EQ(n[1], 4u);
    ASSERT_EQ(n[2], 8u);
    n[10] = 7; // to an open corner of B: never mutual
    EXPECT_EQ(mv_adjacency_cut_double_links(m.get()), 12u);
    for (uint32_t c : {0u, 1u, 4u, 5u, 10u})
        EXPECT_EQ(n[c], MV_LINK_OPEN) << c;
    EXPECT_EQ(n[2], 8u);
    EXPECT_EQ(n[8], 2u);
}

TEST(MvUtility, SortDoubleDescending)
{
    double keys[5] = {1, 3, 3, 2, 3};
    uint32_t* order = c_sort_indices(5, mv_sort_double_descending, keys);
    EXPECT_EQ(std::vector<uint32_t>(order, order + 5), (std::vector<uint32_t>{1, 2, 4, 3, 0}));
    c_mem_free(order, __FILE__, __LINE__);
}

} // namespace

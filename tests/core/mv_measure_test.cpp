// Measures on shapes whose lengths, areas, normals and angles are known.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns the four per-corner and per-polygon arrays built from one mesh. The members are initialized
// in declaration order, so lengths is ready before mv_polygon_areas reads it.
struct Measures {
    double* lengths;
    double* areas;
    double* normals;
    double* angles;
    explicit Measures(const MvMesh* m)
        : lengths(mv_corner_lengths(m)), areas(mv_polygon_areas(m, lengths)),
          normals(mv_polygon_normals(m, m->vertex)), angles(mv_corner_angles(m))
    {
    }
    // Each array built in the constructor is freed here once, when the Measures goes out of scope.
    ~Measures()
    {
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(areas, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(angles, __FILE__, __LINE__);
    }
};

// Builds a one-triangle mesh in the z = 0 plane, with its corners in the order given.
TMesh single_triangle(double ax, double ay, double bx, double by, double cx, double cy)
{
    TMesh t;
    t.add_vertex(ax, ay, 0);
    t.add_vertex(bx, by, 0);
    t.add_vertex(cx, cy, 0);
    t.add_polygon({0, 1, 2});
    return t;
}

TEST(MvMeasure, UnitSquare)
{
    // A bend angle of 0 gives the flat unit square: four unit edges, and its two diagonals at
    // lengths[4] and lengths[5], right after the four corners.
    TCoreMesh m(t_mesh_bent_quad(0));
    Measures s(m.get());
    for (int c = 0; c < 4; c++) {
        EXPECT_DOUBLE_EQ(s.lengths[c], 1);
        EXPECT_DOUBLE_EQ(s.angles[c], kPi / 2);
    }
    EXPECT_DOUBLE_EQ(s.lengths[4], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(s.lengths[5], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(s.areas[0], 1);
    EXPECT_DOUBLE_EQ(s.normals[0], 0);
    EXPECT_DOUBLE_EQ(s.normals[1], 0);
    EXPECT_DOUBLE_EQ(s.normals[2], -1);
}

TEST(MvMeasure, Triangles)
{
    {
        // The right angle is at corner 0, so corners 1 and 2 are 45 degrees each.
        TCoreMesh m(single_triangle(0, 0, 1, 0, 0, 1));
        Measures s(m.get());
        EXPECT_DOUBLE_EQ(s.areas[0], 0.5);
        EXPECT_DOUBLE_EQ(s.normals[2], -1);
        EXPECT_DOUBLE_EQ(s.angles[0], kPi / 2);
        EXPECT_DOUBLE_EQ(s.angles[1], kPi / 4);
        EXPECT_DOUBLE_EQ(s.angles[2], 3.141592653 - (kPi / 2 + kPi / 4));
    }
    {
        // All three on one line: no area, and the stand-in normal.
        TCoreMesh m(single_triangle(0, 0, 1, 0, 2, 0));
        Measures s(m.get());
        EXPECT_EQ(s.areas[0], 0);
        // With no area to give a direction, the normal is the unit u axis.
        EXPECT_EQ(s.normals[0], 1);
        EXPECT_EQ(s.normals[1], 0);
        EXPECT_EQ(s.normals[2], 0);
    }
}

TEST(MvMeasure, BentQuad)
{
    for (double angle : {0.3, 1.0, 2.0}) {
        SCOPED_TRACE(angle);
        TCoreMesh m(t_mesh_bent_quad(angle));
        Measures s(m.get());
        // Bending about the 0-2 diagonal keeps both halves: area stays 1.
        EXPECT_NEAR(s.areas[0], 1, 1e-12);
        // The summed corner cross products are perpendicular to both diagonals.
        const double* p = m->vertex;
        const double* n = s.normals;
        // d02 is the fold axis and keeps length sqrt(2); d13 shortens as the bend grows, and
        // lengths[5] must follow it.
        double d02[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
        double d13[3] = {p[9] - p[3], p[10] - p[4], p[11] - p[5]};
        EXPECT_NEAR(n[0] * d02[0] + n[1] * d02[1] + n[2] * d02[2], 0, 1e-12);
        EXPECT_NEAR(n[0] * d13[0] + n[1] * d13[1] + n[2] * d13[2], 0, 1e-12);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-12);
        EXPECT_LT(n[2], 0);
        EXPECT_DOUBLE_EQ(s.lengths[4], std::sqrt(2.0));
        EXPECT_NEAR(s.lengths[5], std::sqrt(d13[0] * d13[0] + d13[1] * d13[1] + d13[2] * d13[2]),
                    1e-15);
    }
}

TEST(MvMeasure, ClosedMeshes)
{
    // Core normals point away from the side the corners are seen counter-
    // clockwise from: into a fixture. Diagonals sit at Q + T + first corner.
    TCoreMesh cube(t_mesh_cube());
    Measures c(cube.get());
    for (uint32_t p = 0; p < 6; p++) {
        EXPECT_DOUBLE_EQ(c.areas[p], 1);
        const double* v = mv_corner_position(cube.get(), 4 * p);
        // On the unit cube, the centre lies 0.5 from every face plane, so a unit inward normal
        // gives a dot product of exactly 0.5.
        const double* n = &c.normals[3 * p];
        double inward = n[0] * (0.5 - v[0]) + n[1] * (0.5 - v[1]) + n[2] * (0.5 - v[2]);
        EXPECT_DOUBLE_EQ(inward, 0.5);
        // The cube is all quads (24 corners), so face p's two diagonals follow at 24 + 4p and 24 +
        // 4p + 1.
        EXPECT_DOUBLE_EQ(c.lengths[24 + 4 * p], std::sqrt(2.0));
        EXPECT_DOUBLE_EQ(c.lengths[24 + 4 * p + 1], std::sqrt(2.0));
    }

    // Flat facets lose area against the curved surface, so the total stays just under 4 pi. Every
    // normal points toward the centre, which makes its dot product with a corner position
    // negative.
    TCoreMesh sphere(t_mesh_uv_sphere(16, 8));
    Measures s(sphere.get());
    double total = 0;
    uint32_t count = mv_polygon_count(sphere.get());
    for (uint32_t p = 0; p < count; p++) {
        total += s.areas[p];
        const double* v = mv_corner_position(sphere.get(), mv_polygon_first_corner(sphere.get(), p));
        const double* n = &s.normals[3 * p];
        EXPECT_LT(n[0] * v[0] + n[1] * v[1] + n[2] * v[2], 0);
    }
    EXPECT_GT(total, 0.9 * 4 * kPi);
    EXPECT_LT(total, 4 * kPi);
    uint32_t q = sphere->quad_corners;
    for (uint32_t c = q; c < mv_corner_total(sphere.get()); c += 3)
        EXPECT_DOUBLE_EQ(s.angles[c] + s.angles[c + 1] + s.angles[c + 2], 3.141592653);
    // The sphere's quads need not be planar, so their angles only come near 2 pi.
    for (uint32_t k = 0; k < q; k += 4)
        EXPECT_NEAR(s.angles[k] + s.angles[k + 1] + s.angles[k + 2] + s.angles[k + 3], 2 * kPi,
                    0.05);
}

TEST(MvMeasure, TriangleAreaOnZeroBaseIsZero)
{
    // Two coincident corners: dividing by the base would give NaN.
    const double a[3] = {1, 2, 3}, c[3] = {4, 5, 6};
    EXPECT_EQ(mv_triangle_area(a, a, 0, c), 0);
    // Base a to b has length 2 along u, and d stands 3 above that line, so the area is 2 x 3 / 2 =
    // 3.
    const double b[3] = {3, 2, 3}, d[3] = {1, 5, 3};
    EXPECT_DOUBLE_EQ(mv_triangle_area(a, b, 2, d), 3);
}

} // namespace

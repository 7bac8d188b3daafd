// Turning a result into draw arrays, without a display: counts of triangle
// and line vertices, where the mesh and the layout are placed, seams and
// islands, degenerate input, and the hand-over of the pending arrays.
#include "tests/app/uv_test_app.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

class UvDraw : public testing::Test {
protected:
    void SetUp() override { memory_at_start_ = c_mem_total(); }
    void TearDown() override
    {
        uv_test_take_pending();
        EXPECT_EQ(c_mem_total(), memory_at_start_) << "blocks left in the allocator";
    }
    uint64_t memory_at_start_ = 0;
};

bool all_finite(const UVTestBuilt& b)
{
    for (const UVTriangleVertex& v : b.triangles)
        for (int i = 0; i < 3; i++)
            if (!std::isfinite(v.position[i]) || !std::isfinite(v.normal[i]) ||
                !std::isfinite(v.dir[i]) || !std::isfinite(v.uv[i]))
                return false;
    for (const UVLineVertex& v : b.lines) {
        for (int i = 0; i < 3; i++)
            if (!std::isfinite(v.position[i]) || !std::isfinite(v.dir[i]))
                return false;
        if (!std::isfinite(v.uv[0]) || !std::isfinite(v.uv[1]))
            return false;
    }
    return true;
}

// Islands as the distinct directions the triangle vertices carry.
size_t direction_count(const UVTestBuilt& b)
{
    std::set<std::tuple<float, float, float>> dirs;
    for (const UVTriangleVertex& v : b.triangles)
        dirs.insert({v.dir[0], v.dir[1], v.dir[2]});
    return dirs.size();
}

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST_F(UvDraw, QuadFillingTheUnitSquare)
{
    // Two triangles, the four outer edges as lines, one island; the mesh
    // sits in -0.25..0.25, its layout fills the unit square.
    TMesh quad = t_mesh_grid(1, 1);
    ASSERT_TRUE(uv_test_build(quad, uv_test_planar(quad, 1, 1), {3}));
    UVTestBuilt b = uv_test_take_pending();
    ASSERT_TRUE(b.pending);
    ASSERT_EQ(b.triangles.size(), 6u);
    ASSERT_EQ(b.lines.size(), 8u);
    EXPECT_EQ(direction_count(b), 1u);
    for (const UVTriangleVertex& v : b.triangles) {
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(std::fabs(v.position[i]), 0.25f);
            EXPECT_TRUE(v.uv[i] == 0.0f || v.uv[i] == 1.0f) << v.uv[i];
        }
        EXPECT_EQ(v.position[2], 0.0f);
        // Facing +z, as the corners wind counter-clockwise.
        EXPECT_NEAR(v.normal[2], 1.0f, 1e-5f);
        EXPECT_NEAR(v.dir[2], 3.0f, 1e-3f);
        EXPECT_NEAR(length3(v.dir), 3.0f, 1e-3f);
        EXPECT_EQ(v.uv[2], 3.5f * 0.0625f);
        // The layout place is the mesh place moved and scaled: the UVs here
        // are the positions.
        EXPECT_EQ(v.uv[0], v.position[0] * 2 + 0.5f);
        EXPECT_EQ(v.uv[1], v.position[1] * 2 + 0.5f);
    }
    // Every line runs along one side of the square, each side once.
    std::set<std::tuple<int, float>> sides;
    for (size_t l = 0; l < b.lines.size(); l += 2) {
        const UVLineVertex& a = b.lines[l];
        const UVLineVertex& c = b.lines[l + 1];
        int axis = a.uv[0] == c.uv[0] ? 0 : a.uv[1] == c.uv[1] ? 1 : -1;
        ASSERT_NE(axis, -1) << "line " << l / 2 << " runs across the square";
        sides.insert({axis, a.uv[axis]});
    }
    EXPECT_EQ(sides.size(), 4u);
}

TEST_F(UvDraw, LayoutKeepsItsAspectInTheUnitSquare)
{
    // The longer UV side spans the square; the shorter is centred.
    struct Case {
        const char* name;
        double su, sv;
        float u_low, u_high, v_low, v_high;
    };
    const Case cases[] = {{"u twice v", 1, 0.5, 0, 1, 0.25f, 0.75f},
                          {"v twice u", 0.5, 1, 0.25f, 0.75f, 0, 1},
                          {"both beyond 1", 4, 2, 0, 1, 0.25f, 0.75f},
                          {"square within", 0.5, 0.5, 0, 1, 0, 1}};
    TMesh grid = t_mesh_grid(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(uv_test_build(grid, uv_test_planar(grid, c.su / 2, c.sv / 2),
                                  std::vector<int32_t>(4, 0)));
        UVTestBuilt b = uv_test_take_pending();
        ASSERT_EQ(b.triangles.size(), 24u);
        float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (const UVTriangleVertex& v : b.triangles)
            for (int i = 0; i < 2; i++) {
                lo[i] = std::min(lo[i], v.uv[i]);
                hi[i] = std::max(hi[i], v.uv[i]);
            }
        EXPECT_FLOAT_EQ(lo[0], c.u_low);
        EXPECT_FLOAT_EQ(hi[0], c.u_high);
        EXPECT_FLOAT_EQ(lo[1], c.v_low);
        EXPECT_FLOAT_EQ(hi[1], c.v_high);
    }
}

TEST_F(UvDraw, EdgeWhoseUvsDifferIsASeam)
{
    // Triangles (0, 1, 2) and (2, 1, 3) share the edge 1-2 and are bent
    // against each other, so each island has a direction of its own. Moving
    // the second triangle's UVs apart cuts the edge: a line from each side
    // and two islands.
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 0, 0);
    m.add_vertex(0, 1, 0);
    m.add_vertex(0.5, 0.5, 1);
    m.add_polygon({0, 1, 2});
    m.add_polygon({2, 1, 3});
    struct Case {
        const char* name;
        double shift; // added to the second triangle's u
        size_t line_vertices;
        size_t islands;
    };
    const Case cases[] = {{"joined", 0.0, 8, 1}, {"apart", 0.5, 12, 2}, {"barely", 0.001, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> uv = {0, 0, 1, 0, 0, 1, 0 + c.shift, 1, 1 + c.shift, 0,
                                  1 + c.shift, 1};
        ASSERT_TRUE(uv_test_build(m, uv, {0, 1}));
        UVTestBuilt b = uv_test_take_pending();
        ASSERT_EQ(b.triangles.size(), 6u);
        EXPECT_EQ(b.lines.size(), c.line_vertices);
        EXPECT_EQ(direction_count(b), c.islands);
        // Every line end is a triangle vertex's place.
        for (const UVLineVertex& l : b.lines) {
            bool found = false;
            for (const UVTriangleVertex& v : b.triangles)
                found = found || (l.position[0] == v.position[0] &&
                                  l.position[1] == v.position[1] &&
                                  l.position[2] == v.position[2] && l.uv[0] == v.uv[0] &&
                                  l.uv[1] == v.uv[1] && l.dir[0] == v.dir[0]);
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(UvDraw, DegenerateMeshesGiveFiniteValues)
{
    TMesh quad = t_mesh_grid(1, 1);
    TMesh points = quad; // a quad and a triangle, every corner at one point
    points.add_polygon({0, 1, 2});
    for (double& p : points.pos)
        p = 0.5;
    TMesh grid = t_mesh_grid(2, 2);
    TMesh short_polygons; // a line, a point, then one triangle
    short_polygons.add_vertex(0, 0, 0);
    short_polygons.add_vertex(1, 0, 0);
    short_polygons.add_vertex(0, 1, 0);
    short_polygons.add_polygon({0, 1});
    short_polygons.add_polygon({2});
    short_polygons.add_polygon({0, 1, 2});
    TMesh collinear;
    for (int i = 0; i < 4; i++)
        collinear.add_vertex(i, 0, 0);
    collinear.add_polygon({0, 1, 2, 3});
    TMesh empty;

    struct Case {
        const char* name;
        const TMesh* mesh;
        std::vector<double> uv;
        std::vector<int32_t> classes;
        size_t triangle_vertices; // SIZE_MAX: whatever the triangulator makes
    };
    const Case cases[] = {
        {"all vertices equal", &points, uv_test_planar(points, 1, 1), {0, 1}, SIZE_MAX},
        {"all UVs equal", &grid, std::vector<double>(2 * 16, 0.3), {0, 1, 2, 3}, 24},
        {"all UVs zero", &grid, std::vector<double>(2 * 16, 0.0), {0, 1, 2, 3}, 24},
        {"UVs not finite", &quad, {NAN, 0, INFINITY, 1, 1, -INFINITY, 0, 1}, {0}, 6},
        {"two and one corners", &short_polygons, std::vector<double>(12, 0.5), {0, 0, 5}, 3},
        {"collinear corners", &collinear, uv_test_planar(collinear, 0.25, 1), {0}, SIZE_MAX},
        {"class 17 everywhere", &grid, uv_test_planar(grid, 0.5, 0.5), {17, 17, 17, 17}, 0},
        {"no polygons", &empty, {0, 0}, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(uv_test_build(*c.mesh, c.uv, c.classes));
        UVTestBuilt b = uv_test_take_pending();
        // Published even when empty, so the display drops the last result.
        EXPECT_TRUE(b.pending);
        if (c.triangle_vertices != SIZE_MAX) {
            EXPECT_EQ(b.triangles.size(), c.triangle_vertices);
        }
        EXPECT_EQ(b.triangles.size() % 3, 0u);
        EXPECT_EQ(b.lines.size() % 2, 0u);
        EXPECT_TRUE(all_finite(b));
        for (const UVTriangleVertex& v : b.triangles) {
            for (int i = 0; i < 3; i++)
                EXPECT_LE(std::fabs(v.position[i]), 0.25f);
            EXPECT_NEAR(length3(v.normal), 1.0f, 1e-3f);
            EXPECT_NEAR(length3(v.dir), 3.0f, 1e-2f);
        }
    }
}

TEST_F(UvDraw, ResultWithoutArraysPublishesNothing)
{
    TMesh quad = t_mesh_grid(1, 1);
    std::vector<double> uv = uv_test_planar(quad, 1, 1);
    int32_t classes[1] = {0};
    UVJob job = uv_test_job(quad);
    MvUnwrapResult no_uv{nullptr, classes};
    MvUnwrapResult no_classes{uv.data(), nullptr};
    EXPECT_FALSE(uv_draw_result_build(&job, &no_uv));
    EXPECT_FALSE(uv_draw_result_build(&job, &no_classes));
    EXPECT_FALSE(uv_draw_result_build(nullptr, &no_classes));
    EXPECT_FALSE(uv_test_take_pending().pending);
}

TEST_F(UvDraw, NewerResultFreesThePendingArrays)
{
    // No draw pass takes the first result's arrays: the second replaces
    // and frees them.
    TMesh grid = t_mesh_grid(3, 3);
    std::vector<double> uv = uv_test_planar(grid, 1.0 / 3, 1.0 / 3);
    std::vector<int32_t> classes(9, 2);
    ASSERT_TRUE(uv_test_build(grid, uv, classes));
    uint64_t one_result = c_mem_total();
    ASSERT_NE(uv_pending_triangles, nullptr);
    std::fill(classes.begin(), classes.end(), 5);
    ASSERT_TRUE(uv_test_build(grid, uv, classes));
    EXPECT_EQ(c_mem_total(), one_result);
    UVTestBuilt b = uv_test_take_pending();
    ASSERT_EQ(b.triangles.size(), 54u);
    EXPECT_EQ(b.triangles[0].uv[2], 5.5f * 0.0625f); // the newer one
}

TEST_F(UvDraw, IslandsAreNumberedByTheirLowestTriangle)
{
    constexpr uint32_t X = 0xFFFFFFFF;
    struct Case {
        const char* name;
        std::vector<uint32_t> neighbours;
        std::vector<int32_t> islands;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"apart", {X, X, X, X, X, X}, {0, 1}},
        // 0-3 linked, 1 alone, 2-4-5 a chain.
        {"interleaved",
         {9, X, X, X, X, X, 12, X, X, 0, X, X, 6, 15, X, 13, X, X},
         {0, 1, 2, 0, 2, 2}},
        // Links beyond the triangles, and a trailing partial triangle.
        {"out of range", {X, 99, 3, 2, X, X, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> island(c.islands.size() + 1, 77);
        uint32_t corner_count = uint32_t(c.neighbours.size());
        EXPECT_EQ(uv_draw_islands_label(corner_count, c.neighbours.data(), island.data()),
                  corner_count / 3);
        island.pop_back();
        EXPECT_EQ(island, c.islands);
    }

    // A closed surface: every triangle has three neighbours, and every one
    // is reached.
    TMesh sphere = t_mesh_icosphere(3);
    std::vector<uint32_t> corner_vertex;
    for (int32_t r : sphere.refs)
        corner_vertex.push_back(uint32_t(r < 0 ? ~r : r));
    uint32_t corners = uint32_t(corner_vertex.size());
    uint32_t* nb = c_sort_triangle_neighbours2(corner_vertex.data(), corners,
                                               sphere.vertex_count());
    std::vector<int32_t> island(corners / 3, 77);
    EXPECT_EQ(uv_draw_islands_label(corners, nb, island.data()), corners / 3);
    EXPECT_EQ(std::set<int32_t>(island.begin(), island.end()), std::set<int32_t>{0});
    c_mem_free(nb, __FILE__, __LINE__);
}

} // namespace

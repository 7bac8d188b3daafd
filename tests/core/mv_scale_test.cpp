// Input normalisation: the referenced part of the model lands centred in
// [-0.5, 0.5] along its longest axis, whatever the input holds.
#include <cfloat>
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Normalised {
    std::vector<double> pos;
    double scale;
    double point[3];
};

Normalised normalise(const std::vector<int32_t>& refs, const std::vector<double>& pos,
                     std::vector<double> point = {0, 0, 0})
{
    Normalised n{{}, -1, {point[0], point[1], point[2]}};
    uint32_t count = (uint32_t)(pos.size() / 3);
    double* out = mv_vertices_normalize(refs.data(), (uint32_t)refs.size(), pos.data(), count,
                                        &n.scale, n.point);
    n.pos.assign(out, out + pos.size());
    c_mem_free(out, __FILE__, __LINE__);
    return n;
}

TEST(Normalize, BoxesLandCentredInTheUnitCube)
{
    struct Case {
        const char* name;
        TMesh mesh;
        double scale;
        double half[3]; // half extents afterwards
    };
    const Case cases[] = {
        {"unit cube", t_mesh_cube(), 1, {0.5, 0.5, 0.5}},
        {"box 4 x 2 x 1 at (10, 10, 10)",
         t_translate(
             [] {
                 TMesh c = t_mesh_cube();
                 for (size_t i = 0; i < c.pos.size(); i += 3) {
                     c.pos[i] *= 4;
                     c.pos[i + 1] *= 2;
                 }
                 return c;
             }(),
             8, 9, 9.5),
         4,
         {0.5, 0.25, 0.125}},
        {"grid 6 x 3", t_mesh_grid(6, 3), 6, {0.5, 0.25, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Normalised n = normalise(c.mesh.refs, c.mesh.pos);
        EXPECT_DOUBLE_EQ(n.scale, c.scale);
        for (int k = 0; k < 3; k++) {
            double lo = 1e9, hi = -1e9;
            for (size_t i = k; i < n.pos.size(); i += 3) {
                lo = std::min(lo, n.pos[i]);
                hi = std::max(hi, n.pos[i]);
            }
            EXPECT_DOUBLE_EQ(lo, -c.half[k]);
            EXPECT_DOUBLE_EQ(hi, c.half[k]);
        }
    }
}

TEST(Normalize, OnlyUsableReferencesSetTheFrame)
{
    // 0 and 1 span the frame; 2 is used by no reference, 3 holds a NaN,
    // 4 an infinity; the reference 9 names no vertex.
    std::vector<double> pos = {0, 0, 0, 2, 1, 1, 50, 0, 0, kNaN, 1, 1, 1, kInf, 0};
    std::vector<int32_t> refs = {0, 1, 3, 4, ~9, 1, ~0};
    Normalised n = normalise(refs, pos, {1, 0.5, 0.5});
    EXPECT_EQ(n.scale, 2);
    EXPECT_EQ(std::vector<double>(n.pos.begin(), n.pos.begin() + 6),
              (std::vector<double>{-0.5, -0.25, -0.25, 0.5, 0.25, 0.25}));
    EXPECT_EQ(n.pos[6], 24.5); // unused: moved like the others, far outside
    for (int i = 9; i < 15; i++)
        EXPECT_EQ(n.pos[i], 0) << "a vertex that is not finite goes to the origin";
    // The point moves with the model: (1, 0.5, 0.5) is its centre.
    EXPECT_EQ(std::vector<double>(n.point, n.point + 3), (std::vector<double>{0, 0, 0}));
}

TEST(Normalize, NoExtentKeepsInputUnits)
{
    // One point, no usable reference, no reference at all: nothing to
    // divide by, so the scale is 1 and every position stays finite.
    struct Case {
        const char* name;
        std::vector<int32_t> refs;
        std::vector<double> pos;
    };
    const Case cases[] = {
        {"all on one point", {0, 1, ~2}, {3, 4, 5, 3, 4, 5, 3, 4, 5}},
        {"only references out of range", {7, 8, ~9}, {1, 2, 3, 4, 5, 6}},
        {"only NaN vertices", {0, ~1}, {kNaN, 0, 0, 0, kNaN, 0}},
        {"no references", {}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Normalised n = normalise(c.refs, c.pos);
        EXPECT_EQ(n.scale, 1);
        for (double v : n.pos)
            EXPECT_FALSE(std::isnan(v));
    }
    Normalised point = normalise({0, 1, ~2}, {3, 4, 5, 3, 4, 5, 3, 4, 5});
    EXPECT_EQ(point.pos, (std::vector<double>(9, 0.0)));

    Normalised empty = normalise({}, {});
    EXPECT_TRUE(empty.pos.empty());
}

TEST(Normalize, RangeWiderThanTheDoublesStillFitsTheUnitBox)
{
    // The extent itself overflows; halves keep the frame finite, so the model
    // still lands in [-0.5, 0.5] and later lengths and areas stay finite.
    Normalised n = normalise({0, 1, ~2}, {-1.5e308, 0, 0, 1.5e308, 0, 0, 0, 1e308, 0});
    EXPECT_EQ(n.scale, DBL_MAX);
    EXPECT_DOUBLE_EQ(n.pos[0], -0.5);
    EXPECT_DOUBLE_EQ(n.pos[3], 0.5);
    EXPECT_NEAR(n.pos[7], 1.0 / 6.0, 1e-12); // (1e308 - centre 5e307) / 3e308
}

} // namespace

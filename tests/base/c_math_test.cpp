/*
 * Checks the geometry, matrix, noise and colour functions against values worked out by hand. Most
 * tests walk a table of cases, with SCOPED_TRACE naming the case that fails. The tests share no
 * state beyond the constants kNan and kInf and the colour table kColours.
 */
#include "base/c_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(CMathVector, NormalizeAndDirection)
{
    // The estimated inverse square root is good to a few parts in a million
    // wherever the squared length is a normal float.
    for (float scale : {1e-15f, 1e-3f, 1.0f, 7e4f, 1e15f}) {
        // The length is 5 * scale, so the result is (0.6, 0.8, 0). The squared length runs from
        // 2.5e-29 to 2.5e31, inside the normal float range.
        float v[3] = {3 * scale, 4 * scale, 0};
        c_vec3f_normalize(v);
        EXPECT_NEAR(v[0], 0.6f, 1e-5f) << scale;
        EXPECT_NEAR(v[1], 0.8f, 1e-5f) << scale;
        EXPECT_EQ(v[2], 0.0f);
    }

    // A zero vector has no direction; callers test for the NaN it leaves.
    float zero[3] = {0, 0, 0};
    c_vec3f_normalize(zero);
    EXPECT_TRUE(std::isnan(zero[0]));

    double a[3] = {1, 1, 1}, b[3] = {1, 4, 5}, d[3];
    // b - a = (0, 3, 4), so the returned length is 5 and d holds (0, 0.6, 0.8).
    EXPECT_DOUBLE_EQ(c_vec3d_direction(d, a, b), 5.0);
    EXPECT_DOUBLE_EQ(d[0], 0.0);
    EXPECT_DOUBLE_EQ(d[1], 0.6);
    EXPECT_DOUBLE_EQ(d[2], 0.8);
}

TEST(CMathTriangle, NormalFollowsWinding)
{
    double a[3] = {1, 0, 5}, b[3] = {0, 1, 5}, c[3] = {0, 0, 5}, n[3];
    // a - c = (1, 0, 0) and b - c = (0, 1, 0); in this order the normal is +z. The shared z = 5
    // shows that position does not matter.
    c_triangle_normal3d(n, a, b, c);
    EXPECT_DOUBLE_EQ(n[0], 0.0);
    EXPECT_DOUBLE_EQ(n[1], 0.0);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
    // Swapping a and b reverses the winding, so the normal flips to -z.
    c_triangle_normal3d(n, b, a, c);
    EXPECT_DOUBLE_EQ(n[2], -1.0);
}

TEST(CMathTriangle, TwiceTheArea)
{
    struct Case {
        const char* name;
        double a[3], b[3], c[3];
        double area2;
    };
    // Tilted case: b - a = (0, 0, 2) and c - a = (0, 3, 1), whose cross product is (-6, 0, 0), of
    // length 6. Apex case: the cross product's z is 1*2 - 0*5 = 2.
    const Case cases[] = {
        {"right triangle 3-4", {0, 0, 0}, {3, 0, 0}, {0, 4, 0}, 12},
        {"tilted in space", {1, 1, 1}, {1, 1, 3}, {1, 4, 2}, 6},
        {"apex beyond the base", {0, 0, 0}, {1, 0, 0}, {5, 2, 0}, 2},
        {"collinear", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, 0},
        // The base has no direction; the area is still exactly 0.
        {"coincident base", {2, 2, 2}, {2, 2, 2}, {7, 0, 1}, 0},
        {"all three coincide", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c_triangle_area2_3d(c.a, c.b, c.c), c.area2, 1e-12);
    }
}

TEST(CMathSegments, CrossingTable)
{
    struct Case {
        const char* name;
        double p[2], q[2], r[2], s[2];
        int cross;
    };
    // A touch at an end point counts as a crossing. Collinear overlap, parallel segments and a NaN
    // coordinate all count as none.
    const Case cases[] = {
        {"an X", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},
        {"touching at an end point", {0, 0}, {1, 0}, {1, 0}, {1, 1}, 1},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 0},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, 0},
        {"lines cross beyond the ends", {0, 0}, {1, 0}, {2, -1}, {2, 1}, 0},
        {"T, stem short of the bar", {0, 0}, {2, 0}, {1, 0.5}, {1, 2}, 0},
        {"NaN end", {0, 0}, {2, 2}, {kNan, 2}, {2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c_segments_cross2d(c.p, c.q, c.r, c.s), c.cross);
    }
}

TEST(CMathPlane, LineMeetsPlane)
{
    // The plane through p with normal (0, 0, 2) is z = 2. Its normal is not unit length, yet the
    // line from the origin along (1, 1, 1) still meets it at (2, 2, 2).
    double p[3] = {5, -3, 2}, n[3] = {0, 0, 2}, l[3] = {0, 0, 0}, d[3] = {1, 1, 1}, out[3];
    c_line_plane_intersect3d(out, p, n, l, d);
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    EXPECT_DOUBLE_EQ(out[2], 2.0);
    double back[3] = {-1, -1, -1};
    // Reversing the direction gives the same point, so the line extends both ways from l.
    c_line_plane_intersect3d(out, p, n, l, back);
    EXPECT_DOUBLE_EQ(out[2], 2.0);
}

TEST(CMathMatrix, FrameFromDirectionAndUp)
{
    float dir[3] = {0, 0, -4}, up[3] = {0, 2, 0}, m[16];
    c_matrix_from_direction_up(m, dir, up);
    // Column 2 the direction, column 0 up x direction, column 1 completes
    // a right-handed frame, so the up vector comes back as column 1.
    const float expect[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(m[i], expect[i], 1e-5f) << i;

    float dir2[3] = {1, 2, 3}, up2[3] = {0.3f, 1, -0.2f};
    c_matrix_from_direction_up(m, dir2, up2);
    // Column a is m[4a..4a+2]; each pair of columns must have a dot product of 1 with itself and 0
    // with the others, and each column's fourth value must be 0.
    for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++) {
            float dot = m[4 * a] * m[4 * b] + m[4 * a + 1] * m[4 * b + 1] +
                        m[4 * a + 2] * m[4 * b + 2];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << a << " " << b;
        }
        EXPECT_EQ(m[4 * a + 3], 0.0f);
    }
    // m[8] is the x of the normalised direction, 1 / sqrt(14), since |(1, 2, 3)| = sqrt(14).
    EXPECT_NEAR(m[8] * std::sqrt(14.0f), 1.0f, 1e-5f);
    EXPECT_EQ(m[15], 1.0f);
}

TEST(CMathMatrix, MultiplyComposesInOrder)
{
    // Column-major: translation in column 3. (T x S) scales then translates.
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const float s[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    float ts[16], st[16];
    c_matrix_multiply4f(ts, t, s);
    c_matrix_multiply4f(st, s, t);
    const float expect_ts[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
    // For S x T the translation column is scaled as well: (2*5, 3*6, 4*7) = (10, 18, 28).
    const float expect_st[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 18, 28, 1};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ts[i], expect_ts[i]) << i;
        EXPECT_EQ(st[i], expect_st[i]) << i;
    }
}

TEST(CMathNoise, SmoothstepTable)
{
    // Inputs are clamped to [0, 1], infinities included. 0.25 gives 3*0.0625 - 2*0.015625 =
    // 0.15625, exact in float, so exact equality holds.
    const float cases[][2] = {{-1, 0}, {0, 0}, {0.25f, 0.15625f}, {0.5f, 0.5f},
                              {1, 1},  {7, 1}, {-kInf, 0},        {kInf, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c_smoothstep(c[0]), c[1]) << c[0];
}

TEST(CMathNoise, TilesWithItsPeriod)
{
    for (int32_t period : {4, 8, 16, 64}) {
        // Both steps are multiples of 1/16, so adding the period loses no bits, and the tiling
        // checks can demand exact equality.
        for (float x = -3.75f; x < 20; x += 0.8125f) {
            for (float y = -2.5f; y < 12; y += 1.3125f) {
                float n = c_noise2d(x, y, period);
                ASSERT_GE(n, -1.0f);
                ASSERT_LE(n, 1.0f);
                EXPECT_EQ(c_noise2d(x + period, y, period), n) << period << " " << x;
                EXPECT_EQ(c_noise2d(x, y + period, period), n) << period << " " << y;
            }
        }
    }
    // The octave sum repeats with period 4 along both axes.
    for (float x = 0.125f; x < 8; x += 0.375f)
        EXPECT_EQ(c_noise2d_octaves(x + 4, x * 0.5f + 4), c_noise2d_octaves(x, x * 0.5f)) << x;
}

TEST(CMathNoise, SeamlessWhereThePeriodWraps)
{
    // x = 0 and y = 0 fall on a wrap of the lattice for these periods; a
    // step just before it must land close to the value just after it.
    const float eps = 1.0f / 512;
    for (int32_t period : {4, 8, 16}) {
        for (float t = 0.1f; t < 4; t += 0.45f) {
            EXPECT_NEAR(c_noise2d(-eps, t, period), c_noise2d(0, t, period), 1e-3f) << t;
            EXPECT_NEAR(c_noise2d(t, -eps, period), c_noise2d(t, 0, period), 1e-3f) << t;
        }
    }
}

TEST(CMathNoise, VariesBetweenLatticePoints)
{
    // Noise that came out flat would pass the tiling test above.
    float lo = 1, hi = -1;
    for (float x = 0; x < 16; x += 0.25f) {
        float n = c_noise2d(x, 0.5f, 16);
        lo = std::fmin(lo, n);
        hi = std::fmax(hi, n);
    }
    EXPECT_GT(hi - lo, 0.5f);
}

TEST(CMathNoise, OddInputsGiveAFiniteValue)
{
    // Periods and positions that would divide by zero or overflow an
    // integer conversion.
    const float positions[] = {0.5f, -1e6f, 3e9f, -3e9f, 1e38f, kInf, -kInf,
                               std::numeric_limits<float>::quiet_NaN()};
    const int32_t periods[] = {0, 1, -1, -7, INT32_MIN, INT32_MAX};
    for (float p : positions) {
        for (int32_t period : periods) {
            float n = c_noise2d(p, p, period);
            EXPECT_TRUE(std::isfinite(n)) << p << " " << period;
        }
        EXPECT_TRUE(std::isfinite(c_noise2d_octaves(p, 1.5f))) << p;
    }
    EXPECT_EQ(c_noise2d(1.5f, 2.5f, 0), 0.0f);
}

struct Colour {
    float r, g, b, h, s, v;
};
// Each row is r, g, b, then hue as a fraction of a turn, saturation and value. For (0.2, 0.4,
// 0.8): v = 0.8, s = 0.6 / 0.8 = 0.75, and h = (4 - 0.2 / 0.6) / 6 = 0.6111. A grey has hue 0 and
// saturation 0.
const Colour kColours[] = {
    {1, 0, 0, 0, 1, 1},           {1, 1, 0, 1 / 6.0f, 1, 1},    {0, 1, 0, 1 / 3.0f, 1, 1},
    {0, 1, 1, 0.5f, 1, 1},        {0, 0, 1, 2 / 3.0f, 1, 1},    {1, 0, 1, 5 / 6.0f, 1, 1},
    {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0, 0, 0, 0, 0, 0},         {1, 0.5f, 0, 1 / 12.0f, 1, 1},
    {0.2f, 0.4f, 0.8f, 0.6111111f, 0.75f, 0.8f},
};

void expect_triple(const float* out, float a, float b, float c)
{
    EXPECT_NEAR(out[0], a, 1e-6f);
    EXPECT_NEAR(out[1], b, 1e-6f);
    EXPECT_NEAR(out[2], c, 1e-6f);
}

TEST(CMathColour, ConversionTableBothWays)
{
    for (const Colour& c : kColours) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        float out[3];
        c_rgb_to_hsv(out, c.r, c.g, c.b);
        expect_triple(out, c.h, c.s, c.v);
        c_hsv_to_rgb(out, c.h, c.s, c.v);
        expect_triple(out, c.r, c.g, c.b);
    }
}

TEST(CMathColour, RoundTripOfAColourGrid)
{
    // Steps of 0.25 are exact, giving 125 colours. Each colour's hue must lie in [0, 1) before it
    // is converted back.
    for (float r = 0; r <= 1; r += 0.25f) {
        for (float g = 0; g <= 1; g += 0.25f) {
            for (float b = 0; b <= 1; b += 0.25f) {
                float hsv[3], rgb[3];
                c_rgb_to_hsv(hsv, r, g, b);
                ASSERT_GE(hsv[0], 0.0f);
                ASSERT_LT(hsv[0], 1.0f);
                c_hsv_to_rgb(rgb, hsv[0], hsv[1], hsv[2]);
                SCOPED_TRACE(testing::Message() << r << " " << g << " " << b);
                expect_triple(rgb, r, g, b);
            }
        }
    }
}

TEST(CMathColour, HueWrapsAndValuesClamp)
{
    struct Case {
        const char* name;
        float h, s, v;
        float r, g, b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Hue is taken modulo one turn: 2.5 and -3.5 both become 0.5 (cyan), and -0.25 becomes 0.75,
    // giving (0.5, 0, 1). Saturation and value are clamped to [0, 1], and a NaN or infinite hue
    // gives red.
    const Case cases[] = {
        {"hue 1 is red", 1, 1, 1, 1, 0, 0},
        {"grey ignores hue", 0.4f, 0, 0.7f, 0.7f, 0.7f, 0.7f},
        {"whole turns dropped", 2.5f, 1, 1, 0, 1, 1},
        {"negative hue wraps", -0.25f, 1, 1, 0.5f, 0, 1},
        {"small negative hue", -1e-9f, 1, 1, 1, 0, 0},
        {"negative whole turn", -1, 1, 1, 1, 0, 0},
        {"far negative", -3.5f, 1, 1, 0, 1, 1},
        {"value and saturation clamp", 0, 3, 2, 1, 0, 0},
        {"negative value", 0.3f, 1, -1, 0, 0, 0},
        {"NaN hue is red", nan, 1, 1, 1, 0, 0},
        {"infinite hue is red", kInf, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling out with -9 makes any channel the call leaves unwritten fail the check.
        float out[3] = {-9, -9, -9};
        c_hsv_to_rgb(out, c.h, c.s, c.v);
        expect_triple(out, c.r, c.g, c.b);
    }
}

} // namespace

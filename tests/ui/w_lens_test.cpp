// The lens disc's geometry without a display: 96 triangles fanning round the
// centre, each from the rim at one angle to the rim at the next, clockwise
// from the top and closing where they began.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(LensDisc, NinetySixTrianglesFanRoundTheCentre)
{
    ASSERT_EQ(W_LENS_VERTICES, 288u);
    std::vector<float> v(2 * W_LENS_VERTICES + 2, -5.0f); // one vertex to spare
    w_lens_disc_build(v.data());
    EXPECT_EQ(v[2 * W_LENS_VERTICES], -5.0f);
    EXPECT_EQ(v[2 * W_LENS_VERTICES + 1], -5.0f);
    const double step = 2.0 * 3.141592653 / 96.0;
    double area = 0.0;
    for (uint32_t i = 0; i < W_LENS_TRIANGLES; i++) {
        SCOPED_TRACE(i);
        const float* t = &v[6 * i];
        EXPECT_NEAR(t[0], std::sin(i * step), 1e-6);
        EXPECT_NEAR(t[1], std::cos(i * step), 1e-6);
        EXPECT_EQ(t[2], 0.0f);
        EXPECT_EQ(t[3], 0.0f);
        EXPECT_NEAR(t[4], std::sin((i + 1) * step), 1e-6);
        EXPECT_NEAR(t[5], std::cos((i + 1) * step), 1e-6);
        // Clockwise from the top: the rim turns one way throughout.
        double cross = double(t[0]) * t[5] - double(t[1]) * t[4];
        EXPECT_LT(cross, 0.0);
        area -= 0.5 * cross;
    }
    // The last triangle ends where the first begins.
    EXPECT_NEAR(v[6 * 95 + 4], v[0], 1e-6);
    EXPECT_NEAR(v[6 * 95 + 5], v[1], 1e-6);
    // Together they cover the disc (its area less the 96 slivers at the rim).
    EXPECT_NEAR(area, 48.0 * std::sin(step), 1e-5);
}

} // namespace

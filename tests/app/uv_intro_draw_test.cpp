// The idle logo on the screen: its shapes built once at the first draw, the
// seven draws of each logo (five petals, the ring, the flare), black petals
// and ring over a pale clear while idle, pale ones as a job starts, petals
// that nod edge-on with the tilt and turn with the spin, and a picture.
#include "app/uv_app.h"
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr float kPale = 0.9f; // the clear colour of the idle view's checks
constexpr double kPi = 3.14159265358979;

// A frame that draws the logo at the centre of the test stack in the draw
// pass only, over a clear of the grey.
std::vector<uint8_t> logo_frame(float fade, float tilt, float spin, float clear = kPale)
{
    uv_content_fade = fade;
    return w_test_frame_pixels(
        [&](KestrunInputState* input) {
            if (input->mode == KestrunInputMode::draw)
                uv_intro_draw(0.0f, 0.0f, 0.0f, tilt, spin);
        },
        clear, clear, clear);
}

// The square of half size h around the point at radius r, turned by the
// angle (degrees, counter-clockwise) from straight down: where petal k sits
// at 72 k degrees.
WTestRegion down_by(const std::vector<uint8_t>& p, double degrees, float r, float h)
{
    double a = degrees * kPi / 180.0;
    float x = float(r * std::sin(a)), y = float(-r * std::cos(a));
    return w_test_region_at(p, x - h, y - h, x + h, y + h);
}

const float* lens_color_a()
{
    DravelShader* s = wenlow_lens_shader_get();
    return reinterpret_cast<const float*>(s->uniform_data +
                                          (d_shader_uniform_location(s, "color_a") >> 10));
}

const float* logo_color()
{
    DravelShader* s = d_primitive_color_shader;
    return reinterpret_cast<const float*>(s->uniform_data +
                                          (d_shader_uniform_location(s, "color") >> 10));
}

// Must run first in this program: nothing draws the logo before it.
TEST(UvIntroDraw, ShapesAreBuiltOnceAndDrawnInSevenDraws)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    EXPECT_EQ(uv_intro_bar_buffer, nullptr);
    EXPECT_EQ(uv_intro_ring_buffer, nullptr);
    d_test_draw_arrays.clear();
    logo_frame(0.0f, 0.0f, 0.0f);
    DravelBuffer* bar = uv_intro_bar_buffer;
    DravelBuffer* ring = uv_intro_ring_buffer;
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(bar->vertices.capacity, 126u);
    EXPECT_EQ(ring->vertices.capacity, 240u);
    for (DravelBuffer* b : {bar, ring}) {
        EXPECT_EQ(b->attribute_count, 1u);
        EXPECT_EQ(b->stride, 8u);
        EXPECT_EQ(b->references.capacity, 0u);
    }
    const int counts[] = {126, 126, 126, 126, 126, 240, 288};
    ASSERT_EQ(d_test_draw_arrays.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(d_test_draw_arrays[i].mode, GLenum(GL_TRIANGLES)) << i;
        EXPECT_EQ(d_test_draw_arrays[i].count, counts[i]) << i;
    }

    // Later draws build nothing and take no memory.
    uint64_t live = c_mem_total();
    d_test_draw_arrays.clear();
    logo_frame(0.3f, 0.5f, 1.0f);
    logo_frame(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(uv_intro_bar_buffer, bar);
    EXPECT_EQ(uv_intro_ring_buffer, ring);
    EXPECT_EQ(c_mem_total(), live);
    EXPECT_EQ(d_test_draw_arrays.size(), 14u);
}

TEST(UvIntroDraw, IdleLogoIsDarkOnThePaleView)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    std::vector<uint8_t> p = logo_frame(0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(w_test_png_write("uv_intro_idle.png", p));
    EXPECT_EQ(logo_color()[0], 0.0f);
    EXPECT_EQ(logo_color()[3], 1.0f);
    const float* a = lens_color_a();
    EXPECT_FLOAT_EQ(a[0], 1.3f);
    EXPECT_FLOAT_EQ(a[1], 0.65f);
    EXPECT_FLOAT_EQ(a[2], 0.45f);

    // The ring's top, between radius 0.14 and 0.2, is black.
    WTestRegion ring = w_test_region_at(p, -0.03f, 0.155f, 0.03f, 0.185f);
    EXPECT_EQ(ring.max[0], 0);
    // Around the centre the ring and the flare are darker than the view.
    WTestRegion centre = w_test_region_at(p, -0.2f, -0.2f, 0.2f, 0.2f);
    EXPECT_LT(centre.mean[0], 0.9 * 255 - 60);
    for (uint32_t k = 0; k < 5; k++) {
        SCOPED_TRACE(testing::Message() << "petal " << k);
        // Each petal covers its place below the ring, turned by 72 k.
        WTestRegion petal = down_by(p, 72.0 * k, 0.4f, 0.05f);
        EXPECT_EQ(petal.max[0], 0);
        EXPECT_EQ(petal.max[2], 0);
        // Between two petals the view shows.
        WTestRegion gap = down_by(p, 72.0 * k + 36.0, 0.5f, 0.03f);
        EXPECT_NEAR(gap.mean[0], 0.9 * 255, 2.0);
    }
    // Beyond the petals' reach, nothing.
    WTestRegion corner = w_test_region_at(p, 0.7f, 0.5f, 1.0f, 0.75f);
    EXPECT_NEAR(corner.mean[1], 0.9 * 255, 1.0);
    EXPECT_EQ(corner.max[1], corner.mean[1]);
}

TEST(UvIntroDraw, LogoTurnsPaleAndTheFlareBrightAsAJobStarts)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    std::vector<uint8_t> p = logo_frame(0.9f, 0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(logo_color()[0], 0.9f);
    // The flare at (3 c)^2 + 1 = 8.29 times its idle colours.
    const float* a = lens_color_a();
    EXPECT_FLOAT_EQ(a[0], 8.29f * 1.3f);
    EXPECT_FLOAT_EQ(a[2], 8.29f * 0.45f);
    for (uint32_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        WTestRegion petal = down_by(p, 72.0 * k, 0.4f, 0.05f);
        EXPECT_EQ(petal.lit, petal.pixels);
        EXPECT_NEAR(petal.mean[1], 0.9 * 255, 2.0);
    }
}

TEST(UvIntroDraw, PetalsNodWithTheTiltAndTurnWithTheSpin)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    // Dark pixels in the square where petal 0 hangs at rest.
    auto petal_dark = [](const std::vector<uint8_t>& p, double degrees) {
        WTestRegion r = down_by(p, degrees, 0.4f, 0.1f);
        return 1.0 - r.mean[0] / (0.9 * 255);
    };
    std::vector<uint8_t> rest = logo_frame(0.0f, 0.0f, 0.0f);
    std::vector<uint8_t> nodded = logo_frame(0.0f, 1.0f, 0.0f);
    EXPECT_TRUE(w_test_png_write("uv_intro_nodded.png", nodded));
    // At rest a petal fills most of the square; nodded by 90 degrees it
    // stands along the line of sight and covers little of it.
    EXPECT_GT(petal_dark(rest, 0.0), 0.6);
    EXPECT_LT(petal_dark(nodded, 0.0), 0.6 * petal_dark(rest, 0.0));

    // A spin of 36 / 22.637306 turns the petals by 36 degrees, into the gaps.
    std::vector<uint8_t> turned = logo_frame(0.0f, 0.0f, 36.0f / 22.637306f);
    EXPECT_NEAR(down_by(turned, 0.0, 0.5f, 0.03f).mean[0], 0.9 * 255, 2.0);
    EXPECT_EQ(down_by(turned, 36.0, 0.4f, 0.05f).max[0], 0);
}

} // namespace

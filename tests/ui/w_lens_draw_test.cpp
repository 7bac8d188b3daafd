// The lens on the screen: the shader made on first use, the disc built once
// at the first draw (288 vertices, one draw of triangles each time), the
// colours it is given, the glow of a disc facing the eye that fades as the
// disc turns edge-on, the disc replacing what lies behind it, and a picture
// of three discs at different turns.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Colors {
    float a[3], b[3], c[3];
};
constexpr Colors kWarm = {{1.0f, 0.8f, 0.6f}, {0.3f, 0.5f, 1.0f}, {1.0f, 0.6f, 0.2f}};

// A disc of the radius at (x, y, 0) of the test stack, turned by the angle
// (degrees) about the vertical axis.
void disc(float x, float y, float radius, float turn, const Colors& c)
{
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, x, y, 0.0f);
    d_matrix_rotate(nullptr, turn, 0.0f, 1.0f, 0.0f);
    d_matrix_scale(nullptr, radius, radius, radius);
    wenlow_lens_draw(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], c.c[0], c.c[1], c.c[2]);
    d_matrix_pop(nullptr);
}

// A frame that draws only in the draw pass, over the clear colour.
std::vector<uint8_t> frame(const std::function<void()>& draw, float clear = 0.0f)
{
    return w_test_frame_pixels(
        [&](KestrunInputState* input) {
            if (input->mode == KestrunInputMode::draw)
                draw();
        },
        clear, clear, clear);
}

WTestRegion around(const std::vector<uint8_t>& p, float x, float y, float h)
{
    return w_test_region_at(p, x - h, y - h, x + h, y + h);
}

// The colour a uniform of the lens shader holds in its uniform image.
const float* uniform(const char* name)
{
    DravelShader* s = wenlow_lens_shader_get();
    DravelUniformHandle h = d_shader_uniform_location(s, name);
    EXPECT_NE(h, DRAVEL_UNIFORM_NONE) << name;
    return reinterpret_cast<const float*>(s->uniform_data + (h >> 10));
}

void expect_color(const char* name, float r, float g, float b)
{
    SCOPED_TRACE(name);
    const float* v = uniform(name);
    EXPECT_EQ(v[0], r);
    EXPECT_EQ(v[1], g);
    EXPECT_EQ(v[2], b);
    EXPECT_EQ(v[3], 0.0f);
}

// Must run first in this program: nothing else draws the lens before it.
TEST(LensDraw, FirstDrawBuildsTheDiscOnce)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    EXPECT_EQ(w_lens_buffer(), nullptr);
    DravelShader* shader = wenlow_lens_shader_get();
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(shader->name, "lens");
    EXPECT_EQ(wenlow_lens_shader_get(), shader);
    EXPECT_EQ(shader->state.blend_source, uint32_t(GL_ONE));
    EXPECT_EQ(shader->state.blend_destination, uint32_t(GL_ZERO));
    EXPECT_EQ(w_lens_buffer(), nullptr) << "the shader alone builds no disc";

    d_test_draw_arrays.clear();
    std::vector<uint8_t> p = frame([] { disc(0.0f, 0.0f, 0.5f, 0.0f, kWarm); });
    DravelBuffer* buffer = w_lens_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->vertices.capacity, W_LENS_VERTICES);
    EXPECT_EQ(buffer->attribute_count, 1u);
    EXPECT_EQ(buffer->stride, 8u);
    ASSERT_EQ(d_test_draw_arrays.size(), 1u);
    EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_TRIANGLES));
    EXPECT_EQ(d_test_draw_arrays[0].count, 288);
    expect_color("color_a", 1.0f, 0.8f, 0.6f);
    expect_color("color_b", 0.3f, 0.5f, 1.0f);
    expect_color("color_c", 1.0f, 0.6f, 0.2f);
    // The disc centre glows; the window beyond the disc stays black.
    WTestRegion centre = around(p, 0.0f, 0.0f, 0.05f);
    EXPECT_EQ(centre.lit, centre.pixels);
    EXPECT_GT(centre.mean[0], 100.0);
    WTestRegion beyond = w_test_region_at(p, 0.6f, -0.75f, 1.0f, 0.75f, 0);
    EXPECT_EQ(beyond.lit, 0u);

    // Later draws reuse the disc: no new block, the same buffer, new colours.
    uint64_t live = c_mem_total();
    d_test_draw_arrays.clear();
    const Colors cool = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
    frame([&] {
        disc(-0.4f, 0.0f, 0.3f, 0.0f, cool);
        disc(0.4f, 0.0f, 0.3f, 0.0f, cool);
    });
    EXPECT_EQ(c_mem_total(), live);
    EXPECT_EQ(w_lens_buffer(), buffer);
    ASSERT_EQ(d_test_draw_arrays.size(), 2u);
    EXPECT_EQ(d_test_draw_arrays[1].count, 288);
    expect_color("color_a", 0.1f, 0.2f, 0.3f);
    expect_color("color_b", 0.4f, 0.5f, 0.6f);
    expect_color("color_c", 0.7f, 0.8f, 0.9f);
}

// The third colour's glow scales with the tilt: strong facing the eye,
// gone when the disc is turned 75 degrees (tilt cos^4 75 = 0.0045).
TEST(LensDraw, GlowFadesAsTheDiscTurnsEdgeOn)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Colors dark = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const Colors red = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    for (float turn : {0.0f, 75.0f}) {
        SCOPED_TRACE(turn);
        std::vector<uint8_t> without = frame([&] { disc(0.0f, 0.0f, 0.5f, turn, dark); });
        std::vector<uint8_t> with = frame([&] { disc(0.0f, 0.0f, 0.5f, turn, red); });
        WTestRegion a = around(without, 0.0f, 0.0f, 0.04f);
        WTestRegion b = around(with, 0.0f, 0.0f, 0.04f);
        double gain = b.mean[0] - a.mean[0];
        // Turned, the disc is narrower on screen (cos 75 = 0.26 of its width).
        WTestRegion side = w_test_region_at(with, 0.3f, -0.05f, 0.45f, 0.05f);
        if (turn == 0.0f) {
            EXPECT_GT(gain, 80.0);
            EXPECT_EQ(side.lit, side.pixels);
        } else {
            EXPECT_LT(gain, 3.0);
            EXPECT_GT(b.lit, 0u) << "the turned disc is still drawn";
            EXPECT_EQ(side.lit, 0u);
        }
        // Green and blue carry nothing of a red glow.
        EXPECT_NEAR(b.mean[1], a.mean[1], 1.0);
        EXPECT_NEAR(b.mean[2], a.mean[2], 1.0);
    }
}

// Blending ONE, ZERO: the disc's dark centre hides a white background.
TEST(LensDraw, DiscReplacesWhatLiesBehind)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Colors dark = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<uint8_t> p = frame([&] { disc(0.0f, 0.0f, 0.5f, 0.0f, dark); }, 1.0f);
    WTestRegion centre = around(p, 0.0f, 0.0f, 0.02f);
    EXPECT_LT(centre.mean[0], 128.0);
    WTestRegion beyond = w_test_region_at(p, 0.6f, -0.75f, 1.0f, 0.75f);
    EXPECT_GT(beyond.mean[0], 250.0);
}

// Facing the eye, turned 35 degrees, and turned -50 degrees (which at the
// right of the view faces the eye again, with a weak tilt).
TEST(LensDraw, Picture)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Colors blue = {{0.4f, 0.7f, 1.0f}, {1.0f, 0.5f, 0.8f}, {0.2f, 0.5f, 1.0f}};
    std::vector<uint8_t> p = frame([&] {
        disc(-0.62f, 0.0f, 0.34f, 0.0f, kWarm);
        disc(0.0f, 0.0f, 0.34f, 35.0f, blue);
        disc(0.62f, 0.0f, 0.34f, -50.0f, kWarm);
    });
    EXPECT_TRUE(w_test_png_write("lens.png", p));
    for (float x : {-0.62f, 0.0f, 0.62f}) {
        SCOPED_TRACE(x);
        WTestRegion centre = around(p, x, 0.0f, 0.05f);
        EXPECT_EQ(centre.lit, centre.pixels);
    }
    EXPECT_EQ(w_test_region_at(p, -1.0f, 0.4f, 1.0f, 0.75f, 0).lit, 0u);
}

} // namespace

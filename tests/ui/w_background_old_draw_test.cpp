// The surface layer and the inverted quad on screen: what a flush draws at
// each fade, what it leaves in the list, how full the list gets, and that the
// inverted quad turns each covered colour into its complement once and
// leaves blending as the rest of the toolkit expects it.
//
// Shapes are given in pointer space at z = 0 under WTestStack. Pixels are
// compared with the clear colour (0..255 per channel) region by region.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const float kAspect = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH); // top of the window

struct Color {
    float r, g, b;
    int byte(int channel) const
    {
        float c = channel == 0 ? r : (channel == 1 ? g : b);
        return int(std::lround(c * 255.0f));
    }
};

// Pixels of the box (pointer space) that differ from the colour by more
// than the tolerance in some channel, as a fraction of the box.
double changed(const std::vector<uint8_t>& pixels, const Color& c, float x0, float y0, float x1,
               float y1, int tolerance = 3)
{
    uint32_t total = 0, differ = 0;
    for (int y = w_test_row(y0); y < w_test_row(y1); y++) {
        for (int x = w_test_column(x0); x < w_test_column(x1); x++) {
            const uint8_t* p = &pixels[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4];
            bool d = false;
            for (int k = 0; k < 3; k++)
                d = d || std::abs(int(p[k]) - c.byte(k)) > tolerance;
            total++;
            differ += d ? 1 : 0;
        }
    }
    return total > 0 ? double(differ) / total : 0.0;
}

// The smallest and largest value of a channel in the box.
void channel_range(const std::vector<uint8_t>& pixels, int channel, float x0, float y0, float x1,
                   float y1, int* low, int* high)
{
    *low = 255;
    *high = 0;
    for (int y = w_test_row(y0); y < w_test_row(y1); y++) {
        for (int x = w_test_column(x0); x < w_test_column(x1); x++) {
            int v = pixels[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4 + size_t(channel)];
            *low = v < *low ? v : *low;
            *high = v > *high ? v : *high;
        }
    }
}

void quad(KestrunInputState* input, float x0, float y0, float x1, float y1, float r, float g,
          float b, float a)
{
    wenlow_background_old_quad_add(input, x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0, 0, 0, 1, r,
                                   g, b, a);
}

// One frame that collects the quads in every pass and flushes them, as a
// widget would; the pixels of its draw pass.
struct Quad {
    float x0, y0, x1, y1;
    float r, g, b, a;
};
std::vector<uint8_t> frame(const std::vector<Quad>& quads, float fade, const Color& clear,
                           const float* center = nullptr)
{
    return w_test_frame_pixels(
        [&](KestrunInputState* input) {
            for (const Quad& q : quads)
                quad(input, q.x0, q.y0, q.x1, q.y1, q.r, q.g, q.b, q.a);
            wenlow_background_old_flush(input, center, fade);
        },
        clear.r, clear.g, clear.b);
}

// A plain one-colour quad drawn with whatever blending GL holds.
void color_quad(float x0, float y0, float x1, float y1, float r, float g, float b, float a)
{
    static DravelBuffer* buffer = nullptr;
    if (buffer == nullptr) {
        const DravelAttributeType types[1] = {DravelAttributeType::float32};
        const uint32_t components[1] = {3};
        buffer = d_buffer_create(6, types, components, 1, 0);
    }
    const float v[18] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y0, 0, x1, y1, 0, x0, y1, 0};
    d_buffer_vertex_set(buffer, nullptr, v, 0, 6);
    d_shader_set(d_primitive_color_shader);
    d_shader_vec4_set(nullptr, d_shader_uniform_location(d_primitive_color_shader, "color"), r, g,
                      b, a);
    d_buffer_draw(buffer, nullptr, GL_TRIANGLES, 6);
}

TEST(SurfaceDraw, InvertedQuadInvertsOnceAndRestoresBlending)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Color clear = {0.2f, 0.4f, 0.6f};
    std::vector<uint8_t> p = w_test_frame_pixels(
        [](KestrunInputState* input) {
            if (input->mode != KestrunInputMode::draw)
                return;
            wenlow_background_old_invert_rect(-0.8f, -0.5f, 0.0f, -0.5f, 0.0f, 0.5f, -0.8f, 0.5f);
            // Half-transparent red over the inverted box and beside it:
            // with GL_ONE / GL_ONE_MINUS_SRC_ALPHA it adds (0.5, 0, 0) to
            // half the colour below.
            color_quad(-0.4f, -0.2f, 0.6f, 0.2f, 0.5f, 0.0f, 0.0f, 0.5f);
        },
        clear.r, clear.g, clear.b);
    const Color inverted = {0.8f, 0.6f, 0.4f};
    EXPECT_EQ(changed(p, inverted, -0.78f, -0.48f, -0.42f, 0.48f), 0.0);
    EXPECT_EQ(changed(p, inverted, -0.38f, 0.22f, -0.02f, 0.48f), 0.0);
    EXPECT_EQ(changed(p, clear, 0.02f, -0.7f, 0.98f, -0.22f), 0.0);
    EXPECT_EQ(changed(p, clear, -1.0f, -0.7f, -0.82f, 0.7f), 0.0);
    const Color over_inverted = {0.5f + 0.4f, 0.3f, 0.2f};
    const Color over_clear = {0.5f + 0.1f, 0.2f, 0.3f};
    EXPECT_EQ(changed(p, over_inverted, -0.38f, -0.18f, -0.02f, 0.18f), 0.0);
    EXPECT_EQ(changed(p, over_clear, 0.02f, -0.18f, 0.58f, 0.18f), 0.0);
}

// The list filled and flushed by hand in a draw pass over a cleared window.
class SurfaceList : public testing::Test {
public:
    const Color clear = {0.1f, 0.1f, 0.1f};
    KestrunInputState* input = nullptr;
    WTestStack stack;
    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        input = w_test_input();
        d_test_clear(clear.r, clear.g, clear.b);
        input->mode = KestrunInputMode::draw;
    }
};

TEST_F(SurfaceList, FlushDrawsOnlyInTheDrawPassAndAboveFadeZero)
{
    quad(input, -0.5f, -0.5f, 0.5f, 0.5f, 1, 1, 1, 1);
    EXPECT_EQ(w_background_old_triangle_count(), 2u);
    // Outside the draw pass a flush draws nothing and keeps the list.
    for (KestrunInputMode mode : {KestrunInputMode::event, KestrunInputMode::main}) {
        input->mode = mode;
        wenlow_background_old_flush(input, nullptr, 1.0f);
        EXPECT_EQ(w_background_old_triangle_count(), 2u);
    }
    // Fade 0 empties the list without drawing; what was in it is gone.
    input->mode = KestrunInputMode::draw;
    wenlow_background_old_flush(input, nullptr, 0.0f);
    EXPECT_EQ(w_background_old_triangle_count(), 0u);
    wenlow_background_old_flush(input, nullptr, 1.0f);
    glFinish();
    EXPECT_EQ(changed(d_test_pixels(), clear, -1, -kAspect, 1, kAspect), 0.0);
}

TEST_F(SurfaceList, HoldsAtMost1024Triangles)
{
    for (uint32_t i = 0; i < W_BACKGROUND_TRIANGLE_MAX + 1; i++)
        EXPECT_FALSE(wenlow_background_old_triangle_add(input, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                        1, 1, 1, 1));
    EXPECT_EQ(w_background_old_triangle_count(), W_BACKGROUND_TRIANGLE_MAX);
    wenlow_background_old_flush(input, nullptr, 0.0f);

    // A quad added at 1023 keeps only its first triangle (a, b, c): the
    // corner at b is drawn, the one at d is not.
    for (uint32_t i = 0; i < W_BACKGROUND_TRIANGLE_MAX - 1; i++)
        wenlow_background_old_triangle_add(input, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1);
    quad(input, 0.0f, -0.6f, 0.9f, 0.6f, 0.3f, 0.6f, 0.9f, 1.0f);
    EXPECT_EQ(w_background_old_triangle_count(), W_BACKGROUND_TRIANGLE_MAX);
    wenlow_background_old_flush(input, nullptr, 1.0f);
    EXPECT_EQ(w_background_old_triangle_count(), 0u);
    glFinish();
    std::vector<uint8_t> p = d_test_pixels();
    EXPECT_EQ(changed(p, clear, 0.7f, -0.55f, 0.85f, -0.4f), 1.0);
    EXPECT_EQ(changed(p, clear, 0.05f, 0.4f, 0.2f, 0.55f), 0.0);
}

TEST(SurfaceDraw, FullFadeInvertsThenAddsTheLitSurface)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    // A transparent surface shows the inversion under the light it adds:
    // the light's blue is 0 on half its checker squares, 1 on the others.
    const Color clear = {0.8f, 0.8f, 0.8f};
    std::vector<uint8_t> p = frame({{-0.6f, -0.5f, 0.6f, 0.5f, 0, 0, 0, 0}}, 1.0f, clear);
    int low = 0, high = 0;
    channel_range(p, 2, -0.55f, -0.45f, 0.55f, 0.45f, &low, &high);
    EXPECT_NEAR(low, 51, 2); // 1 - 0.8, inverted once, plus nothing
    EXPECT_EQ(high, 255);    // 0.2 + 1
    EXPECT_EQ(changed(p, clear, -1.0f, -kAspect, -0.62f, kAspect), 0.0);
    // An opaque surface replaces what was there: the same pixels over any
    // clear colour.
    std::vector<uint8_t> a = frame({{-0.6f, -0.5f, 0.6f, 0.5f, 0.3f, 0.5f, 0.2f, 1}}, 1.0f, clear);
    std::vector<uint8_t> b =
        frame({{-0.6f, -0.5f, 0.6f, 0.5f, 0.3f, 0.5f, 0.2f, 1}}, 1.0f, {0.1f, 0.3f, 0.0f});
    uint32_t differ = 0;
    for (int y = w_test_row(-0.45f); y < w_test_row(0.45f); y++) {
        for (int x = w_test_column(-0.55f); x < w_test_column(0.55f); x++) {
            for (int k = 0; k < 3; k++) {
                size_t i = (size_t(y) * W_TEST_WIDTH + size_t(x)) * 4 + size_t(k);
                differ += std::abs(int(a[i]) - int(b[i])) > 2 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(changed(a, clear, -0.55f, -0.45f, 0.55f, 0.45f), 0.5);
}

TEST(SurfaceDraw, PartialFadeRevealsAroundTheCentre)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Color clear = {0.2f, 0.2f, 0.2f};
    const std::vector<Quad> screen = {{-1.0f, -kAspect, 1.0f, kAspect, 0.1f, 0.1f, 0.1f, 1}};
    std::vector<uint8_t> p = frame(screen, 0.5f, clear);
    EXPECT_EQ(w_background_old_triangle_count(), 0u);
    // Near the centre everything is revealed, in the far corners nothing,
    // and between them the cells' edge makes a ragged border.
    EXPECT_EQ(changed(p, clear, -0.2f, -0.15f, 0.2f, 0.15f), 1.0);
    EXPECT_EQ(changed(p, clear, 0.9f, 0.6f, 1.0f, kAspect), 0.0);
    EXPECT_EQ(changed(p, clear, -1.0f, -kAspect, -0.9f, -0.6f), 0.0);
    double ring = changed(p, clear, 0.55f, -0.1f, 0.85f, 0.1f);
    EXPECT_GT(ring, 0.05);
    EXPECT_LT(ring, 0.95);
    // The transition draws the surface last.
    EXPECT_EQ(d_current_shader, w_background_old_shader(WBackgroundShader::transition));

    // The reveal follows its centre: moved right, it leaves the left
    // side that a centre at the origin (NULL) partly covers.
    EXPECT_GT(changed(p, clear, -0.75f, -0.1f, -0.6f, 0.1f), 0.05);
    const float right[3] = {0.5f, 0.0f, 0.0f};
    p = frame(screen, 0.5f, clear, right);
    EXPECT_EQ(changed(p, clear, 0.35f, -0.1f, 0.65f, 0.1f), 1.0);
    EXPECT_EQ(changed(p, clear, -0.75f, -0.1f, -0.6f, 0.1f), 0.0);

    // From 0.999 on the plain surface is laid; below it the transition.
    frame(screen, 0.999f, clear);
    EXPECT_EQ(d_current_shader, w_background_old_shader(WBackgroundShader::surface));
    frame(screen, 0.998f, clear);
    EXPECT_EQ(d_current_shader, w_background_old_shader(WBackgroundShader::transition));
}

TEST(SurfaceDraw, Screenshots)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const Color clear = {0.15f, 0.2f, 0.35f};
    // A panel, a row of buttons on it and a half-transparent strip.
    const std::vector<Quad> quads = {
        {-0.8f, -0.55f, 0.8f, 0.55f, 0.25f, 0.3f, 0.4f, 1.0f},
        {-0.6f, 0.2f, -0.2f, 0.4f, 0.8f, 0.3f, 0.2f, 1.0f},
        {-0.1f, 0.2f, 0.3f, 0.4f, 0.2f, 0.7f, 0.3f, 1.0f},
        {0.4f, 0.2f, 0.7f, 0.4f, 0.9f, 0.9f, 0.2f, 1.0f},
        {-0.95f, -0.2f, 0.95f, -0.05f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (float fade : {0.3f, 0.6f, 1.0f}) {
        std::vector<uint8_t> p = frame(quads, fade, clear);
        char name[64];
        snprintf(name, sizeof(name), "surface_background_fade_%.1f.png", double(fade));
        EXPECT_TRUE(w_test_png_write(name, p));
        // More of the panel shows as the fade rises.
        EXPECT_GT(changed(p, clear, -0.1f, -0.1f, 0.1f, 0.1f), 0.9);
    }
}

} // namespace

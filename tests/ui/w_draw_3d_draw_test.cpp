// The 3D icon objects drawn: the table's buffer and sections, the shades
// and flattening the object draw writes for each damping, the marker on
// screen (by region statistics), its mirror image, its blending, and the
// blending of the shader drawn after it.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include "base/c_base.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The value the shader's uniform image holds for a uniform.
const float* uniform(const char* name)
{
    DravelShader* s = w_draw_3d_shader();
    DravelUniformHandle h = d_shader_uniform_location(s, name);
    EXPECT_NE(h, DRAVEL_UNIFORM_NONE) << name;
    return reinterpret_cast<const float*>(s->uniform_data + (h >> 10));
}

// The marker drawn in one frame at (x, y, 0) of the test stack.
std::vector<uint8_t> marker_frame(float x, float y, float scale, float damping, float r = 0.0f,
                                  float g = 0.0f, float b = 0.0f)
{
    return w_test_frame_pixels(
        [&](KestrunInputState* input) { wenlow_draw_3d_object(input, x, y, 0.0f, scale, damping); },
        r, g, b);
}

// The square of half size h around (x, y), in pointer space.
WTestRegion around(const std::vector<uint8_t>& p, float x, float y, float h)
{
    return w_test_region_at(p, x - h, y - h, x + h, y + h);
}

void start()
{
    w_test_input_reset();
    w_draw_3d_lights_clear();
}

TEST(Draw3dDraw, TableIsOneBufferCutIntoSections)
{
    W_TEST_REQUIRE_UI();
    for (int load = 0; load < 2; load++) {
        SCOPED_TRACE(load);
        if (load == 1) {
            // The old buffer goes, a new one of the same size comes.
            uint64_t live = c_mem_total();
            wenlow_draw_3d_objects_load();
            EXPECT_EQ(c_mem_total(), live);
        }
        DravelBuffer* buffer = w_draw_3d_buffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->stride, 28u);
        EXPECT_EQ(buffer->attribute_count, 2u);
        uint32_t start = 0;
        for (uint32_t i = 0; i < W_DRAW_3D_MESH_COUNT; i++) {
            DravelSection* s = w_draw_3d_section(i);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->start, start);
            EXPECT_EQ(s->length, w_draw_3d_mesh_build(i, nullptr));
            start += s->length;
        }
        EXPECT_EQ(w_draw_3d_section(W_DRAW_3D_MARKER)->length, 384u);
        EXPECT_EQ(buffer->vertices.capacity, start);
        EXPECT_EQ(buffer->vertices.used, start);
    }
}

struct Pointer {
    const char* name;
    float x, y;
    bool button;
};

// As the selection marker is drawn: damping 1 keeps the lighter shades
// and the full depth, whatever the pointers do, and the marker shows.
TEST(Draw3dDraw, DampingOneKeepsTheMarkerWhole)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const float x = 0.3f, y = 0.1f;
    const Pointer pointers[] = {{"far", -0.9f, -0.6f, false},
                                {"on it", x, y, false},
                                {"held on it", x, y, true},
                                {"held near", x + 0.1f, y, true}};
    for (const Pointer& c : pointers) {
        SCOPED_TRACE(c.name);
        start();
        w_test_pointer(0, c.x, c.y);
        w_test_pointer_button(0, 0, c.button);
        std::vector<uint8_t> p;
        for (int f = 0; f < 20; f++) {
            d_test_draw_arrays.clear();
            p = marker_frame(x, y, -0.1f, 1.0f);
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(uniform("fade_a")[i], 0.4f);
            EXPECT_FLOAT_EQ(uniform("fade_b")[i], 0.7f);
        }
        EXPECT_EQ(uniform("fade")[0], 0.0f);
        // The model-view of the draw: scaled by -0.1 on all three axes.
        const float* mv = uniform("ModelViewMatrix");
        EXPECT_FLOAT_EQ(mv[0], -0.1f);
        EXPECT_FLOAT_EQ(mv[5], -0.1f);
        EXPECT_FLOAT_EQ(mv[10], -0.1f);
        ASSERT_EQ(d_test_draw_arrays.size(), 1u);
        EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_TRIANGLES));
        EXPECT_EQ(d_test_draw_arrays[0].count, 384);
        // The stack is back where it was.
        EXPECT_EQ(d_current_matrix_stack->depth, 0u);
        WTestRegion on = around(p, x, y, 0.14f);
        WTestRegion off = w_test_region_at(p, -1.0f, -0.75f, 0.0f, 0.75f);
        EXPECT_GT(on.lit, 150u);
        EXPECT_GT(on.max[0], 90);
        EXPECT_EQ(off.lit, 0u);
    }
}

// Damping 0: far from every pointer the object darkens and sinks flat; a
// pointer on it keeps it bright and whole.
TEST(Draw3dDraw, DampingZeroDarkensAndFlattensAwayFromThePointers)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const float x = 0.4f, y = 0.2f;
    struct Case {
        const char* name;
        float px, py;
    };
    const Case cases[] = {{"far", -0.9f, -0.6f}, {"on it", x, y}, {"a fifth away", x - 0.2f, y}};
    start();
    w_test_pointer(0, -0.9f, -0.6f);
    std::vector<uint8_t> whole = marker_frame(x, y, -0.1f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        w_test_pointer(0, c.px, c.py);
        std::vector<uint8_t> p = marker_frame(x, y, -0.1f, 0.0f);
        float dx = (c.px - x) * 5.0f, dy = (c.py - y) * 5.0f;
        float near = 1.0f - 1.0f / (dx * dx + dy * dy + 1.0f);
        EXPECT_NEAR(uniform("fade_a")[1], 0.4f - 0.3f * near, 1e-5);
        EXPECT_NEAR(uniform("fade_b")[2], 0.7f - 0.4f * near, 1e-5);
        EXPECT_NEAR(uniform("fade")[0], near, 1e-5);
        EXPECT_NEAR(uniform("ModelViewMatrix")[10], -0.1f * (1.0f - near), 1e-6);
        EXPECT_FLOAT_EQ(uniform("ModelViewMatrix")[0], -0.1f);
        WTestRegion r = around(p, x, y, 0.14f);
        WTestRegion w = around(whole, x, y, 0.14f);
        if (near > 0.9f) {
            EXPECT_LT(uniform("fade_a")[0], 0.11f);
            EXPECT_LT(uniform("fade_b")[0], 0.31f);
            // Dark: at most half as bright as the whole marker.
            EXPECT_LT(r.max[0], w.max[0] * 0.5);
            EXPECT_LT(r.mean[0], w.mean[0] * 0.5);
        } else if (near == 0.0f) {
            EXPECT_EQ(r.lit, w.lit);
            EXPECT_NEAR(r.mean[0], w.mean[0], 0.5);
        }
    }
}

// Negative scales mirror the marker through its centre: its arrow-head,
// below the ring in its own space, stands above it.
TEST(Draw3dDraw, NegativeScaleMirrors)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    start();
    w_test_pointer(0, -0.9f, -0.6f);
    struct Case {
        float scale;
        float arrow_y; // where the arrow-head's middle lands
    };
    const Case cases[] = {{0.3f, -0.32f}, {-0.3f, 0.32f}, {-0.1f, 0.107f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::vector<uint8_t> p = marker_frame(0.0f, 0.0f, c.scale, 1.0f);
        float h = std::max(0.015f * std::fabs(c.scale) / 0.3f, 0.006f);
        WTestRegion arrow = around(p, 0.0f, c.arrow_y, h);
        WTestRegion opposite = around(p, 0.0f, -c.arrow_y, h);
        WTestRegion centre = around(p, 0.0f, 0.0f, h);
        EXPECT_GT(arrow.pixels, 0u);
        EXPECT_EQ(arrow.lit, arrow.pixels);
        EXPECT_EQ(opposite.lit, 0u);
        EXPECT_EQ(centre.lit, 0u); // the ring's open middle
    }
}

// The marker replaces what lies behind it (ONE, ZERO); the shader drawn
// after it blends again by its own render state.
TEST(Draw3dDraw, MarkerReplacesTheNextShaderBlends)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    start();
    w_test_pointer(0, -0.9f, -0.6f);
    const uint8_t white[4] = {255, 255, 255, 255};
    uint32_t texture = d_texture_allocate(3, 1, 1, false, false, white);
    GLint source = 0, destination = 0;
    std::vector<uint8_t> p = w_test_frame_pixels(
        [&](KestrunInputState* input) {
            if (input->mode != KestrunInputMode::draw)
                return;
            wenlow_draw_3d_object(input, 0.3f, 0.0f, 0.0f, -0.1f, 1.0f);
            // Half-transparent blue, premultiplied, over the background.
            d_primitive_image(-0.8f, -0.2f, 0.0f, 0.4f, 0.4f, 0, 0, 1, 1, texture, 0.0f, 0.0f,
                              0.5f, 0.5f);
            glGetIntegerv(GL_BLEND_SRC_RGB, &source);
            glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        },
        1.0f, 0.0f, 0.0f);
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    WTestRegion image = w_test_region_at(p, -0.75f, -0.15f, -0.45f, 0.15f);
    EXPECT_NEAR(image.mean[0], 128.0, 3.0);
    EXPECT_NEAR(image.mean[2], 128.0, 3.0);
    // The marker's greys carry none of the red behind them.
    uint32_t grey = 0, reddened = 0;
    for (int row = w_test_row(-0.1f); row < w_test_row(0.14f); row++) {
        for (int column = w_test_column(0.2f); column < w_test_column(0.4f); column++) {
            const uint8_t* q = &p[(size_t(row) * W_TEST_WIDTH + size_t(column)) * 4];
            if (q[1] < 20)
                continue; // the red background
            grey++;
            reddened += q[0] > q[1] + 4 ? 1 : 0;
        }
    }
    EXPECT_GT(grey, 150u);
    EXPECT_EQ(reddened, 0u);
}

// A pointer light: the weight rises while the button is held, the first
// light uniform follows the pointer, and the marker brightens near it.
TEST(Draw3dDraw, HeldPointerLightsTheMarker)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    start();
    const float x = 0.0f, y = -0.05f;
    w_test_pointer(0, 0.35f, 0.4f);
    std::vector<uint8_t> dark = marker_frame(x, y, -0.5f, 1.0f);
    start();
    w_test_pointer(0, 0.35f, 0.4f);
    w_test_pointer_button(0, 0, true);
    std::vector<uint8_t> lit;
    for (int f = 1; f <= 30; f++) {
        lit = marker_frame(x, y, -0.5f, 1.0f);
        const float* light = uniform("light_pos0");
        EXPECT_FLOAT_EQ(light[0], 0.35f);
        EXPECT_FLOAT_EQ(light[1], 0.4f);
        EXPECT_FLOAT_EQ(light[2], -0.75f);
        EXPECT_NEAR(light[3], 1.0 - std::pow(1.0 - 5.0 * W_TEST_DT, f), 1e-4);
    }
    EXPECT_EQ(uniform("light_pos1")[3], 0.0f);
    WTestRegion before = around(dark, x, y, 0.6f);
    WTestRegion after = around(lit, x, y, 0.6f);
    EXPECT_GT(after.mean[0], before.mean[0] + 2.0);
    w_test_png_write("w_draw_3d_marker_lit.png", lit);
}

TEST(Draw3dDraw, MarkerScreenshots)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    start();
    w_test_pointer(0, -0.9f, -0.6f);
    std::vector<uint8_t> large = marker_frame(0.0f, -0.05f, -0.5f, 1.0f, 0.05f, 0.08f, 0.2f);
    WTestRegion r = around(large, 0.0f, -0.05f, 0.4f);
    EXPECT_GT(r.lit, 5000u);
    EXPECT_TRUE(w_test_png_write("w_draw_3d_marker.png", large));
    std::vector<uint8_t> small = w_test_frame_pixels(
        [&](KestrunInputState* input) {
            const float at[4][2] = {{-0.6f, 0.3f}, {-0.2f, 0.3f}, {0.2f, 0.3f}, {0.6f, 0.3f}};
            for (uint32_t i = 0; i < 4; i++)
                wenlow_draw_3d_object(input, at[i][0], at[i][1], 0.0f, -0.1f, 1.0f);
            wenlow_draw_3d_object(input, 0.0f, -0.3f, 0.0f, 0.1f, 1.0f);
        },
        0.05f, 0.08f, 0.2f);
    EXPECT_TRUE(w_test_png_write("w_draw_3d_markers_small.png", small));
}

} // namespace

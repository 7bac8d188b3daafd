// Line and circle batches on the screen: the geometry-stage shaders link,
// the streak texture reaches GL, the immediate set flushes when full, a
// retained set keeps the size of its first draw, and strokes cover their
// paths (pointer space at z = 0 is the focus plane at distance 1).
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

std::vector<DTestDraw> draws_of(GLenum mode)
{
    std::vector<DTestDraw> out;
    for (const DTestDraw& d : d_test_draw_arrays) {
        if (d.mode == mode)
            out.push_back(d);
    }
    return out;
}

// A frame that draws only in the draw pass.
std::vector<uint8_t> draw_frame(const std::function<void()>& draw)
{
    return w_test_frame_pixels([&](KestrunInputState* input) {
        if (input->mode == KestrunInputMode::draw)
            draw();
    });
}

// A small square of pixels round a point of pointer space.
WTestRegion spot(const std::vector<uint8_t>& pixels, float x, float y, int half = 2)
{
    int cx = w_test_column(x);
    int cy = w_test_row(y);
    return w_test_region(pixels, cx - half, cy - half, cx + half + 1, cy + half + 1);
}

// The pointer y of the middle of the pixel row at the window's middle, where
// a stroke's centre lands on pixel centres.
float middle_row_y()
{
    const float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    return (float(W_TEST_HEIGHT / 2) + 0.5f) / float(W_TEST_HEIGHT) * 2.0f * a - a;
}

void white_line(WenlowLines* set, float x1, float y1, float x2, float y2)
{
    wenlow_lines_line_add(set, x1, y1, 0, x2, y2, 0, 1, 1, 1, 1, 1, 1, 1, 1);
}

TEST(LinesDraw, GeometryStageShadersLink)
{
    W_TEST_REQUIRE_UI();
    GLint limit = 0;
    glGetIntegerv(GL_MAX_GEOMETRY_OUTPUT_VERTICES, &limit);
    ASSERT_GT(limit, 0);
    EXPECT_EQ(w_lines_arc_samples, wenlow_lines_arc_count(uint32_t(limit)));
    printf("GL_MAX_GEOMETRY_OUTPUT_VERTICES %d: %u arc samples\n", limit, w_lines_arc_samples);
    auto attribute_location =
        reinterpret_cast<GLint (*)(GLuint, const GLchar*)>(d_test_lookup("glGetAttribLocation"));
    ASSERT_NE(attribute_location, nullptr);
    struct Case {
        DravelShader* shader;
        GLint input;
        GLint vertices;
        const char* last_attribute;
        GLint last_location;
    };
    const Case cases[] = {
        {w_lines_expand_shader, GL_LINES, 8, "color", 1},
        {w_lines_circle_shader, GL_POINTS, GLint(2 * w_lines_arc_samples), "mapping", 5},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.shader, nullptr);
        SCOPED_TRACE(c.shader->name);
        GLuint program = c.shader->program;
        GLint value = 0;
        d_gl.get_programiv(program, GL_LINK_STATUS, &value);
        EXPECT_EQ(value, GL_TRUE);
        d_gl.get_programiv(program, GL_ATTACHED_SHADERS, &value);
        EXPECT_EQ(value, 3);
        d_gl.get_programiv(program, GL_GEOMETRY_INPUT_TYPE, &value);
        EXPECT_EQ(value, c.input);
        d_gl.get_programiv(program, GL_GEOMETRY_OUTPUT_TYPE, &value);
        EXPECT_EQ(value, GL_TRIANGLE_STRIP);
        d_gl.get_programiv(program, GL_GEOMETRY_VERTICES_OUT, &value);
        EXPECT_EQ(value, c.vertices);
        // Attribute i is fed from attribute i of the buffer.
        EXPECT_EQ(attribute_location(program, c.last_attribute), c.last_location);
        EXPECT_NE(d_shader_uniform_location(c.shader, "color_space"), DRAVEL_UNIFORM_NONE);
        EXPECT_NE(d_shader_uniform_location(c.shader, "distance"), DRAVEL_UNIFORM_NONE);
        EXPECT_EQ(c.shader->state.depth_function, uint32_t(GL_ALWAYS));
        EXPECT_EQ(c.shader->state.depth_mask, 0);
        EXPECT_EQ(c.shader->state.blend_source, uint32_t(GL_ONE));
    }
}

TEST(LinesDraw, StreakTextureHoldsTheImage)
{
    W_TEST_REQUIRE_UI();
    ASSERT_NE(wenlow_lines_streak_texture, 0u);
    glBindTexture(GL_TEXTURE_2D, wenlow_lines_streak_texture);
    GLint width = 0, height = 0, format = 0, wrap = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 1024);
    EXPECT_EQ(format, GL_RGBA32F);
    EXPECT_EQ(wrap, GL_REPEAT);
    std::vector<float> texels(size_t(1024) * 1024 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    float* image = w_lines_streak_image(1024);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(memcmp(texels.data(), image, texels.size() * sizeof(float)), 0);
    c_mem_free(image, __FILE__, __LINE__);
}

TEST(LinesDraw, ImmediateSetFlushesWhenFull)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    wenlow_lines_distance_set(1.0f);
    WenlowLines* immediate = wenlow_lines_immediate;
    ASSERT_NE(immediate, nullptr);
    ASSERT_EQ(immediate->line_capacity, WENLOW_LINES_IMMEDIATE_VERTICES);
    d_test_clear(0, 0, 0);
    d_test_draw_arrays.clear();
    for (uint32_t i = 0; i < 5120; i++)
        white_line(nullptr, -0.5f, 0.0f, 0.5f, 0.01f * float(i % 50));
    EXPECT_TRUE(d_test_draw_arrays.empty());
    EXPECT_EQ(immediate->line_count, 10240u);
    // The 5121st draws the first 5120 and stays alone in the set.
    white_line(nullptr, -0.5f, -0.3f, 0.5f, -0.3f);
    ASSERT_EQ(d_test_draw_arrays.size(), 1u);
    EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_LINES));
    EXPECT_EQ(d_test_draw_arrays[0].count, 10240);
    EXPECT_EQ(immediate->line_count, 2u);
    EXPECT_EQ(immediate->lines[0].position[1], -0.3f);

    d_test_draw_arrays.clear();
    for (uint32_t i = 0; i < WENLOW_LINES_IMMEDIATE_CIRCLES; i++)
        wenlow_lines_circle_add(nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0.3f, 0, 1, 0, 1, 1, 1, 1, 1,
                                1, 1, 1, 1);
    EXPECT_TRUE(d_test_draw_arrays.empty());
    // The 65th circle draws the whole set: the one line and 64 circles.
    wenlow_lines_circle_add(nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0, 1, 0, 1, 1, 1, 1, 1, 1,
                            1, 1, 1);
    ASSERT_EQ(d_test_draw_arrays.size(), 2u);
    EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_LINES));
    EXPECT_EQ(d_test_draw_arrays[0].count, 2);
    EXPECT_EQ(d_test_draw_arrays[1].mode, GLenum(GL_POINTS));
    EXPECT_EQ(d_test_draw_arrays[1].count, 64);
    EXPECT_EQ(immediate->line_count, 0u);
    EXPECT_EQ(immediate->circle_count, 1u);

    d_test_draw_arrays.clear();
    wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    ASSERT_EQ(d_test_draw_arrays.size(), 1u);
    EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_POINTS));
    EXPECT_EQ(d_test_draw_arrays[0].count, 1);
    // An empty set draws nothing.
    wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    EXPECT_EQ(d_test_draw_arrays.size(), 1u);
    EXPECT_EQ(immediate->circle_count, 0u);
}

TEST(LinesDraw, RetainedSetKeepsTheSizeOfItsFirstDraw)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    wenlow_lines_distance_set(1.0f);
    // Ten horizontal lines on the left, then three vertical ones on the right.
    auto row_y = [](uint32_t i) { return -0.54f + 0.12f * float(i); };
    const float new_x[3] = {0.5f, 0.65f, 0.8f};
    WenlowLines* set = wenlow_lines_create();
    for (uint32_t i = 0; i < 10; i++)
        white_line(set, -0.9f, row_y(i), 0.3f, row_y(i));
    d_test_draw_arrays.clear();
    std::vector<uint8_t> first = draw_frame([&] { wenlow_lines_draw(set, 1, 1, 1, 1); });
    ASSERT_EQ(draws_of(GL_LINES).size(), 1u);
    EXPECT_EQ(draws_of(GL_LINES)[0].count, 20);
    EXPECT_TRUE(draws_of(GL_POINTS).empty());
    ASSERT_NE(set->line_buffer, nullptr);
    EXPECT_EQ(set->lines, nullptr);
    EXPECT_EQ(set->line_capacity, 0u);
    EXPECT_EQ(set->line_count, 0u);
    EXPECT_EQ(set->circle_buffer, nullptr);

    for (float x : new_x)
        white_line(set, x, -0.5f, x, 0.5f);
    d_test_draw_arrays.clear();
    std::vector<uint8_t> second = draw_frame([&] { wenlow_lines_draw(set, 1, 1, 1, 1); });
    ASSERT_EQ(draws_of(GL_LINES).size(), 1u);
    EXPECT_EQ(draws_of(GL_LINES)[0].count, 20);
    EXPECT_EQ(set->line_buffer->vertices.capacity, 20u);
    EXPECT_EQ(set->line_count, 0u);
    // A third draw with nothing new shows the same.
    std::vector<uint8_t> third = draw_frame([&] { wenlow_lines_draw(set, 1, 1, 1, 1); });
    for (uint32_t i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(spot(first, -0.3f, row_y(i)).lit, 0u);
        bool replaced = i < 3;
        EXPECT_EQ(spot(second, -0.3f, row_y(i)).lit > 0, !replaced);
        EXPECT_EQ(spot(third, -0.3f, row_y(i)).lit > 0, !replaced);
    }
    for (float x : new_x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(spot(first, x, 0.05f).lit, 0u);
        EXPECT_GT(spot(second, x, 0.05f).lit, 0u);
        EXPECT_GT(spot(third, x, 0.05f).lit, 0u);
    }
    wenlow_lines_free(set);
}

TEST(LinesDraw, StrokesCoverTheirPaths)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    wenlow_lines_distance_set(1.0f);
    const float radius = 0.4f;
    std::vector<uint8_t> p = draw_frame([&] {
        // A green full circle and a white line below it.
        wenlow_lines_circle_add(nullptr, 0, 0.1f, 0, 0, 1, 0, 0, 0, 1, radius, 0, 1, 0, 1, 0, 1,
                                0, 1, 0, 1, 0, 1);
        white_line(nullptr, -0.8f, -0.6f, 0.8f, -0.6f);
        wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    });
    double green = 0.0, red = 0.0;
    for (uint32_t k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        float a = 2.0f * kPi * float(k) / 24.0f;
        float c = std::cos(a), s = std::sin(a);
        WTestRegion on = spot(p, radius * c, 0.1f + radius * s);
        EXPECT_GT(on.lit, 0u);
        green += on.mean[1];
        red += on.mean[0];
        EXPECT_EQ(spot(p, 0.6f * radius * c, 0.1f + 0.6f * radius * s).lit, 0u);
        EXPECT_EQ(spot(p, 1.3f * radius * c, 0.1f + 1.3f * radius * s).lit, 0u);
    }
    EXPECT_GT(green, 2.0 * red);
    for (float x = -0.75f; x <= 0.75f; x += 0.1f) {
        SCOPED_TRACE(x);
        WTestRegion on = spot(p, x, -0.6f);
        EXPECT_GT(on.lit, 0u);
        EXPECT_GT(on.max[0], 60);
        EXPECT_GT(on.max[2], 60);
        EXPECT_EQ(spot(p, x, -0.5f).lit, 0u);
        EXPECT_EQ(spot(p, x, -0.7f).lit, 0u);
    }
    // The ends fade out just beyond the segment.
    EXPECT_EQ(spot(p, -0.9f, -0.6f).lit, 0u);
    EXPECT_EQ(spot(p, 0.9f, -0.6f).lit, 0u);
}

TEST(LinesDraw, LineColoursAreDoubledAgainstTheTextureHalf)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    wenlow_lines_distance_set(1.0f);
    const float y = middle_row_y();
    struct Case {
        float multiplier;
        int red_low, red_high; // the peak
        int green_high;
    };
    // In focus the stroke's middle carries (1 / 1.2)^4 = 0.48 of its
    // colour: a red of 1, doubled and halved by the texture's 0.5, peaks
    // near 123; the colour space adds its grey of 0.5 x 0.48 (61) to all
    // channels unless the multiplier takes it away.
    const Case cases[] = {{0.0f, 105, 140, 3}, {1.0f, 105, 140, 75}};
    float kept = wenlow_lines_color_space_multiplier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multiplier);
        wenlow_lines_color_space_multiplier = c.multiplier;
        std::vector<uint8_t> p = draw_frame([&] {
            wenlow_lines_line_add(nullptr, -0.5f, y, 0, 0.5f, y, 0, 1, 0, 0, 1, 1, 0, 0, 1);
            wenlow_lines_draw(nullptr, 1, 1, 1, 1);
        });
        WTestRegion r = w_test_region_at(p, -0.3f, y - 0.05f, 0.3f, y + 0.05f, 0);
        EXPECT_GE(r.max[0], c.red_low);
        EXPECT_LE(r.max[0], c.red_high);
        EXPECT_LE(r.max[1], c.green_high);
        if (c.multiplier > 0.0f) {
            EXPECT_GE(r.max[1], 45);
        }
    }
    wenlow_lines_color_space_multiplier = kept;
}

TEST(LinesDraw, OutOfFocusStrokesWidenAndDim)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    struct Result {
        uint32_t lit;
        uint8_t peak;
    };
    auto measure = [](float distance) {
        wenlow_lines_distance_set(distance);
        std::vector<uint8_t> p = draw_frame([] {
            white_line(nullptr, -0.5f, middle_row_y(), 0.5f, middle_row_y());
            wenlow_lines_draw(nullptr, 1, 1, 1, 1);
        });
        WTestRegion r = w_test_region_at(p, -0.1f, -0.3f, 0.1f, 0.3f, 4);
        return Result{r.lit, r.max[0]};
    };
    Result focus = measure(1.0f);
    // With the focus at 0.8 the line (at 1) has a depth term of -0.1: the
    // stroke is three times as wide and (1.2 / 1.6)^4 = 0.32 times as bright.
    Result near = measure(0.8f);
    wenlow_lines_distance_set(1.0f);
    printf("in focus %u pixels, peak %u; out of focus %u pixels, peak %u\n", focus.lit,
           focus.peak, near.lit, near.peak);
    EXPECT_GE(near.lit, 2 * focus.lit);
    EXPECT_LT(near.peak, focus.peak / 2);
    EXPECT_GT(near.peak, focus.peak / 5);
}

TEST(LinesDraw, GlowPicture)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    wenlow_lines_distance_set(1.0f);
    WenlowLines* set = wenlow_lines_create();
    // A frame of lines in focus, one line leaning back out of focus.
    white_line(set, -0.95f, -0.7f, 0.95f, -0.7f);
    white_line(set, -0.95f, 0.7f, 0.95f, 0.7f);
    wenlow_lines_line_add(set, -0.95f, -0.6f, 0.0f, 0.95f, -0.5f, -0.7f, 1.0f, 0.3f, 0.1f, 1,
                          0.1f, 0.3f, 1.0f, 1);
    // A hue ring, a half arc from orange to violet and a small cyan ring.
    wenlow_lines_hue_circle(set, -0.45f, 0.0f, 0.0f, 0.35f);
    wenlow_lines_circle_add(set, 0.45f, 0.0f, 0.0f, 0, 1, 0, 0, 0, 1, 0.4f, 0.75f, 0.5f, 0.0f, 1.0f,
                            1.0f, 0.5f, 0.0f, 1.0f, 0.6f, 0.2f, 1.0f, 1.0f);
    wenlow_lines_circle_add(set, 0.45f, 0.0f, 0.0f, 1, 0, 0, 0, 0, 1, 0.15f, 0.0f, 1.0f, 0.0f, 2.0f,
                            0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    std::vector<uint8_t> p = draw_frame([&] { wenlow_lines_draw(set, 1, 1, 1, 1); });
    EXPECT_TRUE(w_test_png_write("lines_glow.png", p));
    // Without the streak light (a colour space of 0) the rings show their
    // own colours. The hue ring: red at its top, cyan at its bottom.
    float kept = wenlow_lines_color_space_multiplier;
    wenlow_lines_color_space_multiplier = 0.0f;
    p = draw_frame([&] { wenlow_lines_draw(set, 1, 1, 1, 1); });
    wenlow_lines_color_space_multiplier = kept;
    WTestRegion top = spot(p, -0.45f, 0.35f);
    WTestRegion bottom = spot(p, -0.45f, -0.35f);
    EXPECT_GT(top.max[0], top.max[2] + 20);
    EXPECT_GT(bottom.max[2], bottom.max[0] + 20);
    EXPECT_GT(bottom.max[1], bottom.max[0] + 20);
    // Clockwise seen from the eye: yellow to green on the right, blue to
    // magenta on the left.
    WTestRegion right = spot(p, -0.1f, 0.0f);
    WTestRegion left = spot(p, -0.8f, 0.0f);
    EXPECT_GT(right.max[1], right.max[2] + 20);
    EXPECT_GT(left.max[2], left.max[1] + 20);
    // The half arc runs clockwise from the left (three quarters of a turn
    // from the top) over the top to the right; nothing below the centre.
    EXPECT_GT(spot(p, 0.45f, 0.4f).lit, 0u);
    EXPECT_GT(spot(p, 0.45f - 0.4f, 0.0f).lit, 0u);
    EXPECT_EQ(spot(p, 0.45f, -0.4f).lit, 0u);
    wenlow_lines_free(set);
}

} // namespace

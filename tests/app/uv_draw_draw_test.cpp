// The result display on a real context: the two textures as the GPU holds
// them, both shaders linked with the morph's uniforms, and a built layout
// drawn into the window (pale class colours, grey island edges, black gaps).
#include "tests/app/uv_test_app.h"
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

void start()
{
    static bool done = false;
    if (!done) {
        uv_draw_init();
        done = true;
    }
}

#define REQUIRE_DISPLAY()                                                                        \
    do {                                                                                         \
        D_TEST_REQUIRE_DRAVEL();                                                                 \
        start();                                                                                 \
    } while (0)

std::vector<uint8_t> texture_read(uint32_t texture, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> texels(size_t(width) * height * 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

TEST(UvDrawDisplay, GridTexture)
{
    REQUIRE_DISPLAY();
    ASSERT_NE(uv_grid_texture, 0u);
    std::vector<uint8_t> grid = texture_read(uv_grid_texture, 128, 128);
    // Green (c XOR r) AND 126, blue 255 where bit 4 of c XOR r is set, red
    // the border's dashes: 255 at both ends, 64 along the middle, 0 between.
    struct Texel {
        uint32_t c, r;
        uint8_t red, green, blue;
    };
    const Texel texels[] = {
        {0, 0, 255, 0, 0},       {20, 0, 64, 20, 255},   {116, 0, 0, 116, 255},
        {117, 0, 255, 116, 255}, {14, 127, 0, 112, 255}, {11, 127, 255, 116, 255},
        {1, 114, 0, 114, 255},   {127, 120, 255, 6, 0},  {0, 12, 0, 12, 0},
        {0, 16, 64, 16, 255},    {5, 9, 0, 12, 0},       {64, 64, 0, 0, 0},
        {2, 5, 0, 6, 0},         {126, 3, 0, 124, 255},  {1, 11, 255, 10, 0},
    };
    for (const Texel& t : texels) {
        SCOPED_TRACE(testing::Message() << "column " << t.c << " row " << t.r);
        const uint8_t* p = &grid[(size_t(t.r) * 128 + t.c) * 3];
        EXPECT_EQ(p[0], t.red);
        EXPECT_EQ(p[1], t.green);
        EXPECT_EQ(p[2], t.blue);
    }
}

TEST(UvDrawDisplay, ColourWheel)
{
    REQUIRE_DISPLAY();
    ASSERT_NE(uv_color_wheel_texture, 0u);
    std::vector<uint8_t> wheel = texture_read(uv_color_wheel_texture, 32, 1);
    // Class j: the pale hue j / 19 (saturation 0.2, value 1) in texels 2j
    // and 2j + 1.
    EXPECT_EQ(wheel[0], 255);
    EXPECT_NEAR(wheel[1], 204, 1);
    EXPECT_NEAR(wheel[2], 204, 1);
    for (uint32_t j = 0; j < 16; j++) {
        SCOPED_TRACE(j);
        const uint8_t* a = &wheel[6 * j];
        EXPECT_EQ(memcmp(a, a + 3, 3), 0);
        float hsv[3];
        c_rgb_to_hsv(hsv, a[0] / 255.0f, a[1] / 255.0f, a[2] / 255.0f);
        EXPECT_NEAR(hsv[0], j / 19.0f, 0.01f);
        EXPECT_NEAR(hsv[1], 0.2f, 0.01f);
        EXPECT_NEAR(hsv[2], 1.0f, 0.001f);
    }
}

float uniform_value(DravelShader* shader, const char* name)
{
    DravelUniformHandle h = d_shader_uniform_location(shader, name);
    EXPECT_NE(h, DRAVEL_UNIFORM_NONE) << name;
    float v = NAN;
    if (h != DRAVEL_UNIFORM_NONE)
        memcpy(&v, shader->uniform_data + (h >> 10), sizeof v);
    return v;
}

TEST(UvDrawDisplay, ShadersLinkAndTakeTheMorphUniforms)
{
    REQUIRE_DISPLAY();
    const float matrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    struct Case {
        const char* name;
        UVShaderKind which;
        float fade, time, appear;
        float expand, transition, appear_value;
    };
    constexpr float kTwoPi = 2.0f * 3.141592653f;
    const Case cases[] = {
        {"surface, mesh", UVShaderKind::surface, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f, 0.2f},
        {"surface, exploding", UVShaderKind::surface, 0.3f, 1.0f, 0.99f, -0.018f, 0.0f, 0.69f},
        {"surface, half way", UVShaderKind::surface, 0.65f, 0.0f, 1.0f, -0.0845f, 0.5f, 100000},
        {"line, layout", UVShaderKind::line, 1.0f, 0.5f, 2.0f, -0.2f, 1.0f, 100000},
        {"line, beyond", UVShaderKind::line, 1.5f, 0.5f, 0.0f, -0.45f, 1.0f, -0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uv_draw_shader_set(c.which, c.fade, matrix, c.time, c.appear);
        DravelShader* shader =
            c.which == UVShaderKind::surface ? uv_surface_shader : uv_line_shader;
        ASSERT_NE(shader, nullptr);
        EXPECT_NE(shader->program, 0u);
        EXPECT_EQ(d_current_shader, shader);
        EXPECT_STREQ(shader->name,
                     c.which == UVShaderKind::surface ? "Surface shader" : "Line shader");
        EXPECT_EQ(shader->state.blend_source, uint32_t(GL_ONE));
        EXPECT_EQ(shader->state.blend_destination, uint32_t(GL_ZERO));
        EXPECT_EQ(shader->state.depth_function, uint32_t(GL_LESS));
        EXPECT_FLOAT_EQ(uniform_value(shader, "expand"), c.expand);
        EXPECT_FLOAT_EQ(uniform_value(shader, "transition"), c.transition);
        EXPECT_FLOAT_EQ(uniform_value(shader, "appear"), c.appear_value);
        DravelUniformHandle m = d_shader_uniform_location(shader, "matrix");
        ASSERT_NE(m, DRAVEL_UNIFORM_NONE);
        EXPECT_EQ(memcmp(shader->uniform_data + (m >> 10), matrix, sizeof matrix), 0);
        if (c.which == UVShaderKind::surface) {
            EXPECT_FLOAT_EQ(uniform_value(shader, "time"), c.time * kTwoPi);
            // The grid in slot 0, the wheel in slot 1.
            for (const char* sampler : {"image", "color_wheel"}) {
                DravelUniformHandle h = d_shader_uniform_location(shader, sampler);
                ASSERT_NE(h, DRAVEL_UNIFORM_NONE);
                uint64_t id = 0;
                memcpy(&id, shader->uniform_data + (h >> 10), sizeof id);
                EXPECT_EQ(id, strcmp(sampler, "image") == 0 ? uv_grid_texture
                                                            : uv_color_wheel_texture);
            }
        }
    }
}

// A 3 x 3 grid whose cells are islands of their own: each cell's UVs are
// its square of the layout shrunk by 15% about its centre; cell (i, j) has
// class i + 3j.
void layout_build(bool uncovered)
{
    TMesh grid = t_mesh_grid(3, 3);
    std::vector<double> uv;
    std::vector<int32_t> classes;
    for (const std::vector<uint32_t>& polygon : t_polygons(grid)) {
        double ci = grid.pos[3 * polygon[0]] + 0.5;
        double cj = grid.pos[3 * polygon[0] + 1] + 0.5;
        for (uint32_t v : polygon) {
            uv.push_back((ci + 0.85 * (grid.pos[3 * v] - ci)) / 3);
            uv.push_back((cj + 0.85 * (grid.pos[3 * v + 1] - cj)) / 3);
        }
        classes.push_back(uncovered ? 17 : int32_t(ci - 0.5 + 3 * (cj - 0.5)));
    }
    ASSERT_TRUE(uv_test_build(grid, uv, classes));
}

// The layout's unit square onto the whole window: the shaders place it at
// -0.25..0.25.
constexpr float kLayoutMatrix[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::vector<uint8_t> layout_draw()
{
    DTestFlatStack stack;
    d_test_clear(0, 0, 0);
    d_test_draw_arrays.clear();
    uv_layout_fade = 1.0f;
    uv_result_appear = 1.0f;
    uv_draw_mesh(kLayoutMatrix, 0.0f);
    return d_test_pixels();
}

// Pixels whose channels agree within 2 and lie in 150..200: the line shader's
// flat grey.
uint32_t grey_count(const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1)
{
    uint32_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &pixels[(size_t(y) * d_test_window_width + x) * 4];
            if (std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2 && p[0] >= 150 &&
                p[0] <= 200)
                n++;
        }
    return n;
}

TEST(UvDrawDisplay, LayoutCoversTheWindowWithClassColoursAndSeams)
{
    REQUIRE_DISPLAY();
    ASSERT_EQ(d_test_window_width, W_TEST_WIDTH);
    layout_build(false);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> pixels = layout_draw();
    EXPECT_TRUE(w_test_png_write("uv_layout.png", pixels));
    EXPECT_EQ(uv_pending_triangles, nullptr) << "the draw took the arrays";
    ASSERT_NE(uv_triangle_buffer, nullptr);
    ASSERT_NE(uv_line_buffer, nullptr);
    // Nine quads of two triangles; four edges round each island.
    ASSERT_EQ(d_test_draw_arrays.size(), 2u);
    EXPECT_EQ(d_test_draw_arrays[0].mode, GLenum(GL_TRIANGLES));
    EXPECT_EQ(d_test_draw_arrays[0].count, 54);
    EXPECT_EQ(d_test_draw_arrays[1].mode, GLenum(GL_LINES));
    EXPECT_EQ(d_test_draw_arrays[1].count, 72);

    // Column u' * 320 and row v' * 240. The middle cell (class 4) spans u'
    // and v' 0.358..0.642, and covers the centre with a pale tint.
    WTestRegion centre = w_test_region(pixels, 140, 100, 180, 140);
    EXPECT_EQ(centre.lit, centre.pixels);
    for (double m : centre.mean)
        EXPECT_GT(m, 180.0);
    EXPECT_GT(centre.mean[0], centre.mean[2] + 2) << "no tint";
    // Its left edge (column 114.7) is a grey line, darker than the cell.
    EXPECT_GE(grey_count(pixels, 112, 95, 118, 145), 40u);
    WTestRegion edge = w_test_region(pixels, 114, 95, 116, 145);
    EXPECT_LT(edge.mean[1], centre.mean[1] - 30);
    // Between the cells (u' 0.308..0.358) the clear colour shows.
    EXPECT_EQ(w_test_region(pixels, 102, 95, 111, 145).lit, 0u);
    // Every cell is drawn, each outlined.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            SCOPED_TRACE(testing::Message() << "cell " << i << ", " << j);
            int x = int((i + 0.5) / 3 * 320), y = int((j + 0.5) / 3 * 240);
            WTestRegion cell = w_test_region(pixels, x - 10, y - 10, x + 10, y + 10);
            EXPECT_EQ(cell.lit, cell.pixels);
            EXPECT_GT(grey_count(pixels, x - 50, y - 40, x + 50, y + 40), 150u);
        }
}

TEST(UvDrawDisplay, ResultWithNothingCoveredClearsTheView)
{
    REQUIRE_DISPLAY();
    layout_build(false);
    ASSERT_FALSE(HasFatalFailure());
    layout_draw();
    // The next result has no covered polygon: its empty arrays replace the
    // buffers and nothing is drawn.
    layout_build(true);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> pixels = layout_draw();
    EXPECT_EQ(uv_triangle_buffer, nullptr);
    EXPECT_EQ(uv_line_buffer, nullptr);
    EXPECT_TRUE(d_test_draw_arrays.empty());
    EXPECT_EQ(w_test_region(pixels, 0, 0, W_TEST_WIDTH, W_TEST_HEIGHT).lit, 0u);
    // Without a new result the last buffers stay and are drawn again.
    layout_build(false);
    ASSERT_FALSE(HasFatalFailure());
    layout_draw();
    pixels = layout_draw();
    EXPECT_EQ(d_test_draw_arrays.size(), 2u);
    EXPECT_GT(w_test_region(pixels, 0, 0, W_TEST_WIDTH, W_TEST_HEIGHT).lit, 20000u);
}

} // namespace

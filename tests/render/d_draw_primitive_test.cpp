// The built-in primitives on a real context: the built-in shaders at the
// GLSL versions the rewriter targets, the line batch and its automatic
// draw, and an image drawn over the window, checked in an X screenshot.
#include "tests/render/d_test_gl.h"

#include "base/c_base.h"
#include "platform/k_internal.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_process.h"

#include <gtest/gtest.h>
#include <unistd.h>
// Last: the X headers define names such as None and Bool.
#include <SDL2/SDL_syswm.h>

#include <cstdlib>
#include <string>

namespace {

uint32_t line_draws()
{
    uint32_t n = 0;
    for (const DTestDraw& c : d_test_draw_arrays)
        n += c.mode == GL_LINES ? 1 : 0;
    return n;
}

void builtins_child(uint32_t version)
{
    d_test_child_begin();
    d_test_child_check(d_init(d_test_lookup), "d_init");
    d_glsl_version = version;
    for (const DravelBuiltinShader& b : d_primitive_shader_texts) {
        const char* texts[2] = {b.vertex, b.fragment};
        const uint32_t types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
        DravelShader* s = d_shader_create(nullptr, 0, texts, types, 2, b.name);
        GLint status = 0;
        d_gl.get_programiv(s->program, GL_LINK_STATUS, &status);
        d_test_child_check(status == GL_TRUE, b.name);
    }
    d_test_child_exit();
}

// A failure prints the compile report with the rewritten texts.
TEST(DrawPrimitive, BuiltinShadersCompileAtEveryTargetVersion)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    for (uint32_t version : {450u, 130u, 140u}) {
        SCOPED_TRACE(version);
        EXPECT_EXIT(builtins_child(version), testing::ExitedWithCode(0),
                    "finished with 0 failures");
    }
}

TEST(DrawPrimitive, TheFiveHundredTwelfthLineDrawsTheBatch)
{
    D_TEST_REQUIRE_DRAVEL();
    DTestFlatStack flat;
    d_primitive_line_flush();
    d_test_clear(0, 0, 0);
    d_test_draw_arrays.clear();
    for (int i = 0; i < 511; i++) {
        float y = -0.95f + 1.9f * float(i) / 511.0f;
        d_primitive_line(-0.9f, y, 0.9f, y, 0.0f, 1.0f, 0.0f, 1.0f);
    }
    EXPECT_EQ(d_primitive_line_count(), 1022u);
    EXPECT_EQ(line_draws(), 0u);
    EXPECT_EQ(d_test_count(d_test_pixels(), 0, 255, 0), 0u);
    d_primitive_line(-0.9f, 0.95f, 0.9f, 0.95f, 0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(d_primitive_line_count(), 0u);
    ASSERT_EQ(line_draws(), 1u);
    EXPECT_EQ(d_test_draw_arrays.back().count, 1024);
    std::vector<uint8_t> p = d_test_pixels();
    // Lines a window high cover every row between the first and the last.
    EXPECT_GT(d_test_count(p, 0, 255, 0), uint32_t(D_TEST_WINDOW_SIZE * D_TEST_WINDOW_SIZE / 2));
}

TEST(DrawPrimitive, LinesUseTheStackOfTheDraw)
{
    D_TEST_REQUIRE_DRAVEL();
    DTestFlatStack flat;
    d_primitive_line_flush();
    d_test_clear(0, 0, 0);
    d_primitive_line(-0.5f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    d_matrix_translate(nullptr, 0.0f, 0.5f, 0.0f);
    d_test_draw_arrays.clear();
    d_primitive_line_flush();
    ASSERT_EQ(line_draws(), 1u);
    EXPECT_EQ(d_test_draw_arrays.back().count, 2);
    std::vector<uint8_t> p = d_test_pixels();
    auto red_in_row = [&](int row) {
        uint32_t n = 0;
        for (int x = 0; x < D_TEST_WINDOW_SIZE; x++) {
            const uint8_t* q = &p[(size_t(row) * D_TEST_WINDOW_SIZE + size_t(x)) * 4];
            n += q[0] == 255 && q[1] == 0 ? 1 : 0;
        }
        return n;
    };
    uint32_t around_half = red_in_row(47) + red_in_row(48);
    EXPECT_GE(around_half, 30u); // y 0.5 is row 48
    EXPECT_EQ(red_in_row(31) + red_in_row(32), 0u);
    // An empty batch still issues its (empty) draw.
    d_test_draw_arrays.clear();
    d_primitive_line_flush();
    ASSERT_EQ(line_draws(), 1u);
    EXPECT_EQ(d_test_draw_arrays.back().count, 0);
}

// A binary PPM ("P6 <width> <height> 255", rows from the top).
struct Image {
    int width = 0;
    int height = 0;
    std::string data;
    const uint8_t* at(int x, int y) const
    {
        return reinterpret_cast<const uint8_t*>(data.data()) + (size_t(y) * width + x) * 3;
    }
};

Image ppm_read(const std::string& path)
{
    std::string file = t_read_file(path);
    Image image;
    size_t pos = 0;
    std::string tokens[4];
    for (std::string& token : tokens) {
        while (pos < file.size() && (isspace(uint8_t(file[pos])) || file[pos] == '#')) {
            if (file[pos] == '#')
                pos = file.find('\n', pos);
            else
                pos++;
        }
        while (pos < file.size() && !isspace(uint8_t(file[pos])))
            token += file[pos++];
    }
    pos++;
    if (tokens[0] != "P6" || tokens[3] != "255")
        return image;
    image.width = atoi(tokens[1].c_str());
    image.height = atoi(tokens[2].c_str());
    if (file.size() < pos + size_t(image.width) * image.height * 3)
        return Image();
    image.data = file.substr(pos);
    return image;
}

// The share of pixels in the box (rows from the top) that pass.
template <typename Test>
double share(const Image& image, int x0, int y0, int x1, int y1, Test test)
{
    uint32_t pass = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            pass += test(image.at(x, y)) ? 1 : 0;
    return double(pass) / double((x1 - x0) * (y1 - y0));
}

// The built-in 32x32 test image over the whole window: four checker squares
// of 16 texels, blue ramps (u, v, 1) at top left and bottom right, yellow
// ramps (1 - u, 1 - v, 0) at the other two (bright at bottom left, dark at
// top right).
TEST(DrawPrimitive, CheckerImageScreenshot)
{
    D_TEST_REQUIRE_DRAVEL();
    ASSERT_TRUE(t_tools_present({"xwd", "convert"}));
    const int size = 256;
    SDL_SetWindowSize(k_window.window, size, size);
    SDL_ShowWindow(k_window.window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(k_window.window, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);

    uint32_t texture = d_texture_allocate(2, 32, 32, false, true, nullptr);
    DTestFlatStack flat;
    for (int frame = 0; frame < 3; frame++) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        glViewport(0, 0, size, size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        d_primitive_image(-1, -1, 0, 2, 2, 0, 0, 1, 1, texture, 1, 1, 1, 1);
        // Width and height 0: nothing to see, the stack as it was.
        d_primitive_image(0, 0, 0, 0, 0, 0, 0, 1, 1, texture, 1, 0, 0, 1);
        EXPECT_EQ(flat.stack.depth, 0u);
        SDL_GL_SwapWindow(k_window.window);
        SDL_Delay(50);
    }
    glFinish();
    std::string id = std::to_string(info.info.x11.window);
    ASSERT_EQ(system(("xwd -silent -id " + id + " -out shot.xwd").c_str()), 0);
    ASSERT_EQ(system("convert shot.xwd checker_screenshot.png"), 0);
    ASSERT_EQ(system("convert shot.xwd shot.ppm"), 0);
    Image shot = ppm_read("shot.ppm");
    ASSERT_EQ(shot.width, size);
    ASSERT_EQ(shot.height, size);
    auto blue = [](const uint8_t* p) { return p[2] > 240; };
    auto yellow = [](const uint8_t* p) { return p[2] < 10 && p[0] > 0 && p[1] > 0; };
    const int h = size / 2;
    const int m = 8; // keep away from the square's edges
    EXPECT_GT(share(shot, m, m, h - m, h - m, blue), 0.99);
    EXPECT_GT(share(shot, h + m, h + m, size - m, size - m, blue), 0.99);
    EXPECT_GT(share(shot, h + m, m, size - m, h - m, yellow), 0.99);
    EXPECT_GT(share(shot, m, h + m, h - m, size - m, yellow), 0.99);
    // The ramps run the right way: red grows to the right in a blue square.
    EXPECT_LT(shot.at(m, m)[0] + 40, shot.at(h - m, m)[0]);
    EXPECT_GT(shot.at(m, size - m)[0], 200); // bottom left: 1 - u near 1
    EXPECT_EQ(flat.stack.depth, 0u);

    // Colour (1, 1, 1, 0) with premultiplied blending adds the texture.
    glViewport(0, 0, size, size);
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d_primitive_image(-1, -1, 0, 2, 2, 0, 0, 1, 1, texture, 1, 1, 1, 0);
    uint8_t added[4];
    glReadPixels(size / 4, size / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, added);
    // Texel (8, 8): yellow ramp (0.75, 0.75, 0) plus 0.2 each.
    EXPECT_NEAR(added[0], 242, 3);
    EXPECT_NEAR(added[1], 242, 3);
    EXPECT_NEAR(added[2], 51, 3);
    d_shader_set(nullptr);
    SDL_HideWindow(k_window.window);
    SDL_SetWindowSize(k_window.window, D_TEST_WINDOW_SIZE, D_TEST_WINDOW_SIZE);
}

} // namespace

// Textures and framebuffers on a real context, read back with glGetTexImage:
// the test image, wrap and filter modes, packed caller rows, a render into
// a framebuffer's texture, and the refusals.
#include "tests/render/d_test_gl.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {

// The texture's level 0 as RGBA of float or unsigned byte.
template <typename T>
std::vector<T> texels(uint32_t texture, uint32_t width, uint32_t height)
{
    // The buffer holds exactly width x height RGBA elements of T, for example 32 x 32 x 4 = 4096,
    // because pack alignment 1 below lays the rows out with no padding.
    std::vector<T> t(size_t(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Setting pack alignment here makes the row layout independent of whatever alignment an
    // earlier call left behind.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The element size picks the GL type: a one-byte T is read as unsigned bytes and any other T
    // as floats, so T is meant to be uint8_t or float.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, sizeof(T) == 1 ? GL_UNSIGNED_BYTE : GL_FLOAT,
                  t.data());
    return t;
}

// A zero width and height still yields a 1 x 1 texture, and its pixel (255, 255, 0, 0) matches the
// test image formula in the next test with c = 0 and u = v = 0.
TEST(DrawFramebuffer, EmptySizeGivesOneTestPixel)
{
    D_TEST_REQUIRE_DRAVEL();
    uint32_t t = d_texture_allocate(3, 0, 0, false, false, nullptr);
    ASSERT_NE(t, 0u);
    GLint width = 0;
    GLint height = 0;
    // These queries read the texture currently bound, so they check the texture that
    // d_texture_allocate left bound.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    std::vector<uint8_t> p = texels<uint8_t>(t, 1, 1);
    EXPECT_EQ(p, (std::vector<uint8_t>{255, 255, 0, 0}));
}

TEST(DrawFramebuffer, TestImageIsAChecker)
{
    D_TEST_REQUIRE_DRAVEL();
    // Both formats are read back as floats. Format 3 is allowed one 8-bit step of error, and
    // format 11 must match exactly.
    for (uint32_t format : {3u, 11u}) {
        SCOPED_TRACE(format);
        uint32_t t = d_texture_allocate(format, 32, 32, true, true, nullptr);
        std::vector<float> p = texels<float>(t, 32, 32);
        // This indexes a row-major RGBA texel, with y selecting the row of 32.
        auto at = [&](int x, int y) { return &p[(size_t(y) * 32 + size_t(x)) * 4]; };
        const float tolerance = format == 3 ? 1.0f / 255.0f : 0.0f;
        // c = 1: (u, v, 1, 1); c = 0: (1 - u, 1 - v, 0, 0).
        const float* a = at(16, 0);
        // At (16, 0), u = 16 / 32 = 0.5 and v = 0 in a c = 1 cell, so the texel is (0.5, 0, 1, 1).
        EXPECT_NEAR(a[0], 0.5f, tolerance);
        EXPECT_NEAR(a[1], 0.0f, tolerance);
        EXPECT_NEAR(a[2], 1.0f, tolerance);
        EXPECT_NEAR(a[3], 1.0f, tolerance);
        // At (16, 16), u = v = 0.5 in a c = 0 cell, so the texel is (1 - 0.5, 1 - 0.5, 0, 0).
        const float* b = at(16, 16);
        EXPECT_NEAR(b[0], 0.5f, tolerance);
        EXPECT_NEAR(b[1], 0.5f, tolerance);
        EXPECT_NEAR(b[2], 0.0f, tolerance);
        EXPECT_NEAR(b[3], 0.0f, tolerance);
        // At (8, 24), u = 0.25 and v = 0.75 in a c = 1 cell. Blue is not checked here.
        const float* c = at(8, 24);
        EXPECT_NEAR(c[0], 0.25f, tolerance);
        EXPECT_NEAR(c[1], 0.75f, tolerance);
        EXPECT_NEAR(c[3], 1.0f, tolerance);
    }
    // Three-channel formats have no alpha in the image: GL gives 1.
    uint32_t rgb = d_texture_allocate(2, 32, 32, false, true, nullptr);
    // Format 2 has three channels. At (16, 16), which is a c = 0 cell, blue is 0 from the image
    // while alpha is filled with 1 by GL.
    std::vector<float> p = texels<float>(rgb, 32, 32);
    EXPECT_NEAR(p[(16 * 32 + 16) * 4 + 3], 1.0f, 1e-6);
    EXPECT_NEAR(p[(16 * 32 + 16) * 4 + 2], 0.0f, 1e-6);
}

TEST(DrawFramebuffer, WrapAndFilterModes)
{
    D_TEST_REQUIRE_DRAVEL();
    struct Case {
        bool linear;
        bool repeat;
        GLint wrap;
        GLint filter;
    };
    const Case cases[] = {{false, false, GL_CLAMP, GL_NEAREST},
                          {true, true, GL_REPEAT, GL_LINEAR}};
    for (const Case& c : cases) {
        // The flags set the parameters on the bound texture, which are read back next: linear
        // selects the filter and repeat selects the wrap.
        d_texture_allocate(0, 4, 4, c.linear, c.repeat, nullptr);
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, c.wrap);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
        EXPECT_EQ(value, c.wrap);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, c.filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, c.filter);
    }
    // Neither allocation nor any query may leave a GL error, including the GL_CLAMP case.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Caller rows are packed: an RGB image three pixels wide is read from an
// exact-size block to its last byte and not beyond (ASan watches the block).
TEST(DrawFramebuffer, PackedRowsAreReadExactly)
{
    D_TEST_REQUIRE_DRAVEL();
    struct Case {
        uint32_t format;
        uint32_t channels;
    };
    // With width 3, the rows are 9, 3 and 6 bytes, none of which is a multiple of 4. If rows were
    // padded to 4 bytes, the RGB case would need 24 + 9 = 33 bytes from a 27-byte block.
    for (Case c : {Case{2, 3}, Case{0, 1}, Case{1, 2}}) {
        SCOPED_TRACE(c.format);
        const uint32_t width = 3;
        const uint32_t height = 3;
        uint64_t size = uint64_t(width) * height * c.channels;
        uint8_t* rows = static_cast<uint8_t*>(c_mem_malloc(size, __FILE__, __LINE__));
        for (uint64_t i = 0; i < size; i++)
            rows[i] = uint8_t(10 + i * 7);
        // An alignment of 4 that does not fit these rows is set first, so the check below shows
        // whether the upload restores it.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        uint32_t t = d_texture_allocate(c.format, width, height, false, false, rows);
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4); // put back for whoever uploads next
        std::vector<uint8_t> p = texels<uint8_t>(t, width, height);
        // Only the channels the format supplies are compared. GL fills the remaining RGBA
        // components, and they go unchecked.
        for (uint32_t i = 0; i < width * height; i++) {
            for (uint32_t k = 0; k < c.channels; k++)
                EXPECT_EQ(p[i * 4 + k], rows[i * c.channels + k]) << "pixel " << i;
        }
        c_mem_free(rows, __FILE__, __LINE__);
    }
}

TEST(DrawFramebuffer, RenderIntoATexture)
{
    D_TEST_REQUIRE_DRAVEL();
    const uint32_t size = 32;
    // The texture starts as the test image. The clear below removes it, so only the drawn colour
    // can pass.
    uint32_t texture = d_texture_allocate(3, size, size, false, false, nullptr);
    DravelFramebuffer* f = d_framebuffer_create(&texture);
    ASSERT_NE(f, nullptr);
    // One texture id in the array gives one colour attachment.
    EXPECT_EQ(f->color_attachment_count, 1u);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Creating the framebuffer leaves the default framebuffer bound.
    EXPECT_EQ(bound, 0);

    const DravelAttributeType types[1] = {DravelAttributeType::float32};
    const uint32_t components[1] = {3};
    DravelBuffer* quad = d_buffer_create(6, types, components, 1, 0);
    // Two triangles cover the clip-space square from -1 to 1 at z 0, so they cover every pixel of
    // the 32 x 32 viewport.
    const float v[18] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    d_buffer_vertex_set(quad, nullptr, v, 0, 6);
    DTestFlatStack flat;

    d_gl.bind_framebuffer(GL_FRAMEBUFFER, f->id);
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    // Clearing to transparent black means any pixel the quad misses fails the alpha check.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d_shader_set(d_primitive_color_shader);
    d_shader_vec4_set(nullptr, d_shader_uniform_location(nullptr, "color"), 0.25f, 0.5f, 0.75f,
                      1.0f);
    d_buffer_draw(quad, nullptr, GL_TRIANGLES, 6);
    // The default framebuffer is bound again before the texture is read back.
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    d_shader_set(nullptr);
    d_buffer_free(quad);

    // The colour maps to 0.25 x 255 = 63.75 -> 64, 0.5 x 255 = 127.5 -> 128 and 0.75 x 255 =
    // 191.25 -> 191. The ±1 tolerance absorbs rounding, while alpha must be exactly 255.
    std::vector<uint8_t> p = texels<uint8_t>(texture, size, size);
    uint32_t solid = 0;
    for (size_t i = 0; i < p.size(); i += 4) {
        if (std::abs(p[i] - 64) <= 1 && std::abs(p[i + 1] - 128) <= 1 &&
            std::abs(p[i + 2] - 191) <= 1 && p[i + 3] == 255)
            solid++;
    }
    // All 1024 pixels must carry the colour.
    EXPECT_EQ(solid, size * size);
}

TEST(DrawFramebuffer, RefusalsAndFatalFormat)
{
    D_TEST_REQUIRE_DRAVEL();
    // Nothing attached: incomplete, reported on standard error.
    const uint32_t none = 0;
    testing::internal::CaptureStderr();
    // Texture id 0 gives a framebuffer with no attachment, which fails and returns null.
    EXPECT_EQ(d_framebuffer_create(&none), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Framebuffer incomplete, missing attachment\n");
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // The binding is back at 0 even on failure.
    EXPECT_EQ(bound, 0);

    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    testing::internal::CaptureStdout();
    // One texel wider than GL_MAX_TEXTURE_SIZE is refused with 0, and the message goes to standard
    // output, not standard error.
    EXPECT_EQ(d_texture_allocate(3, uint32_t(largest) + 1, 1, false, false, nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dravel Error: d_texture_allocate " + std::to_string(largest + 1) +
                  "x1 is larger than the context's " + std::to_string(largest) + ".\n");

    // EXPECT_EXIT matches its pattern against the child's standard error. Format 12 must end the
    // child with C_EXIT_FATAL and this message, matched as spelled.
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_texture_allocate(12, 4, 4, false, false, nullptr);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "Dravil Error: Calling d_texture_allocate with ilegal format : 12\n");
}

} // namespace

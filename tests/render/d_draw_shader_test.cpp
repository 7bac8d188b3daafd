// Start-up and shaders on a real context (Mesa under Xvfb): the version
// parse, d_init with the full and with reduced lookups, compiling and
// linking, uniform handles and uploads, render state and the matrices
// written into a shader's image.
#include "tests/render/d_test_gl.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {

// Stage types shared by every two-stage shader these tests create.
const uint32_t kVertexFragment[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};

// Creates a vertex-plus-fragment shader with no log buffer, passing nullptr and size 0; in this
// path a failure ends the process, as the fatal-exit tests below show.
DravelShader* shader_make(const char* vertex, const char* fragment, const char* name)
{
    const char* texts[2] = {vertex, fragment};
    return d_shader_create(nullptr, 0, texts, kVertexFragment, 2, name);
}

// Same text shader as in the parser tests, so its handles and sizes trace against the layout found
// there: pos in block 0, and the matrix and color in a gathered block, making a 96-byte image.
const char* const kTextVertex =
    "attribute vec2 vertex;\nuniform block{\n\tvec2 pos;\n};\nuniform mat4 "
    "ModelViewProjectionMatrix;\nvoid main()\n{\n\tgl_Position = ModelViewProjectionMatrix * "
    "vec4(vertex + pos, 0.0, 1.0);\n}\n";
const char* const kTextFragment = "uniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n";

// A unit square of two triangles in a buffer of float pairs.
DravelBuffer* square_buffer(float x0, float y0, float x1, float y1)
{
    // One float32 attribute of 2 components. The six vertices form two triangles,
    // (x0,y0)(x1,y0)(x1,y1) and (x0,y0)(x1,y1)(x0,y1), both counter-clockwise; with -1 and 1 they
    // cover the whole viewport.
    const DravelAttributeType types[1] = {DravelAttributeType::float32};
    const uint32_t components[1] = {2};
    DravelBuffer* b = d_buffer_create(6, types, components, 1, 0);
    const float v[12] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
    d_buffer_vertex_set(b, nullptr, v, 0, 6);
    return b;
}

// Pure red pixels after drawing the buffer with the current shader.
uint32_t red_pixels_drawn(DravelBuffer* buffer)
{
    // Clears to black first so that only this draw's pixels count, and only an exact 255, 0, 0
    // counts as red.
    d_test_clear(0, 0, 0);
    d_buffer_draw(buffer, nullptr, GL_TRIANGLES, 6);
    return d_test_count(d_test_pixels(), 255, 0, 0);
}

// The parser takes the first digits.digits pair wherever it appears, so vendor text around it is
// ignored. A one-digit minor part counts as tenths: 1.2 gives 120 and 4.6 gives 460. A string
// without a dot-separated pair gives 110 and prints one error line.
TEST(DrawShader, VersionParseTable)
{
    struct Case {
        const char* text;
        uint32_t version;
        bool message;
    };
    const Case cases[] = {
        {"4.60 NVIDIA", 460, false},
        {"OpenGL ES GLSL ES 3.20", 320, false},
        {"1.2", 120, false},
        {"4.6", 460, false},
        {"1.10", 110, false},
        {"3.3", 330, false},
        {"4.50", 450, false},
        {"", 110, true},
        {"4", 110, true},
        {"no digits at all", 110, true},
        {"99999999999999999999.99", 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(d_glsl_version_parse(c.text), c.version);
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.message)
            EXPECT_EQ(printed, std::string("Dravel Error: Failed to parse GLSL version string \"") +
                                   c.text + "\". Revetring to GLSL version 110. ");
        else
            EXPECT_EQ(printed, "");
    }
}

// Names are separated by spaces or tabs and must match whole, so a prefix or suffix of a listed
// name is not found. An empty name and a null list are both false.
TEST(DrawShader, ExtensionListMatchesWholeNames)
{
    const char* list = "GL_ARB_framebuffer_object GL_EXT_a\tGL_ARB_x";
    EXPECT_TRUE(d_extension_listed(list, "GL_ARB_framebuffer_object"));
    EXPECT_TRUE(d_extension_listed(list, "GL_ARB_x"));
    EXPECT_TRUE(d_extension_listed(list, "GL_EXT_a"));
    EXPECT_FALSE(d_extension_listed(list, "GL_ARB_framebuffer"));
    EXPECT_FALSE(d_extension_listed(list, "framebuffer_object"));
    EXPECT_FALSE(d_extension_listed(list, ""));
    EXPECT_FALSE(d_extension_listed(nullptr, "GL_ARB_x"));
}

// d_init has already run in this process. After it the stencil test is on, the matrix stack is
// empty, both primitive shaders exist and no shader is current. A second d_init returns false and
// prints one line.
TEST(DrawShader, InitOnMesa)
{
    D_TEST_REQUIRE_DRAVEL();
    EXPECT_GE(d_glsl_version, 450u);
    EXPECT_TRUE(d_gl_buffers);
    EXPECT_NE(d_gl.bind_vertex_array, nullptr);
    EXPECT_NE(d_gl.draw_elements_base_vertex, nullptr);
    EXPECT_NE(d_gl.stencil_func_separate, nullptr);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FLOAT_EQ(d_current_matrix_stack->aspect, 0.5625f);
    EXPECT_EQ(d_current_matrix_stack->depth, 0u);
    EXPECT_TRUE(d_extension_test("GL_ARB_framebuffer_object"));
    EXPECT_FALSE(d_extension_test("GL_ARB_framebuffer"));
    EXPECT_FALSE(d_extension_test("GL_no_such_extension"));
    EXPECT_NE(d_primitive_color_shader, nullptr);
    EXPECT_NE(d_primitive_vertex_color_shader, nullptr);
    EXPECT_EQ(d_current_shader, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(d_init(d_test_lookup));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dravel Error: d_init runs once per process.\n");
}

// Start-up with a reduced context runs in a child of its own.
TEST(DrawShader, InitFailsCleanlyWithoutFramebuffers)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    // EXPECT_EXIT runs the block in a child process, so hiding the extension there leaves the
    // context of the other tests intact. The expected text is a regex, hence the escaped
    // parentheses and dot.
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_test_hide_extension("GL_ARB_framebuffer_object");
            bool ok = d_init(d_test_lookup);
            d_test_child_check(!ok, "d_init accepted a context without framebuffers");
            d_test_child_check(d_primitive_color_shader == nullptr,
                               "primitives were made after the refusal");
            d_test_child_exit();
        },
        testing::ExitedWithCode(0),
        "Dravel Error: the OpenGL context has no framebuffer objects "
        "\\(GL_ARB_framebuffer_object\\)\\.\n.*child finished with 0 failures");
}

TEST(DrawShader, InitRefusesAMissingEntryPoint)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    // Hiding one entry point from the child's lookup makes d_init fail, and the message names the
    // missing function.
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_test_hide_name("glUseProgramObjectARB");
            d_test_child_check(!d_init(d_test_lookup), "d_init accepted a missing entry point");
            d_test_child_exit();
        },
        testing::ExitedWithCode(0),
        "Dravel Error: the OpenGL context lacks glUseProgramObjectARB\n.*finished with 0");
}

// Without glGetStringi the one extension text is searched: whole names only.
TEST(DrawShader, ExtensionTextFallback)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    EXPECT_EXIT(
        {
            d_test_hide_name("glGetStringi");
            d_test_child_check(d_init(d_test_lookup), "d_init");
            d_test_child_check(d_gl.get_stringi == nullptr, "glGetStringi was not hidden");
            d_test_child_check(d_extension_test("GL_ARB_framebuffer_object"), "whole name");
            d_test_child_check(!d_extension_test("GL_ARB_framebuffer"), "prefix matched");
            d_test_child_exit();
        },
        testing::ExitedWithCode(0), "finished with 0 failures");
}

// A uniform handle packs the uniform's index in the low 10 bits and its byte offset in the image
// above them. Traced: pos is index 0 at 0, giving 0; the matrix is index 1 at 16, giving 16 << 10
// | 1 = 16385; color is index 2 at 16 + 64 = 80, giving 81920 | 2 = 81922. An unknown name gives
// DRAVEL_UNIFORM_NONE.
TEST(DrawShader, HandlesCarryIndexAndOffset)
{
    D_TEST_REQUIRE_DRAVEL();
    DravelShader* s = shader_make(kTextVertex, kTextFragment, "text");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(d_shader_uniform_location(s, "pos"), 0u);
    EXPECT_EQ(d_shader_uniform_location(s, "ModelViewProjectionMatrix"), 16385u);
    EXPECT_EQ(d_shader_uniform_location(s, "color"), 81922u);
    EXPECT_EQ(d_shader_uniform_location(s, "colour"), DRAVEL_UNIFORM_NONE);
    EXPECT_EQ(s->uniform_data_size, 96u);
    EXPECT_EQ(s->block_count, 2u);
    EXPECT_EQ(s->attribute_count, 1u);
    EXPECT_EQ(s->per_draw_block, 0u);
    // The MVP entry is uniform index 1, the same index carried in the low bits of its handle
    // above.
    EXPECT_EQ(s->matrix_uniforms[DRAVEL_MODEL_VIEW_PROJECTION_MATRIX], 1);
    EXPECT_EQ(s->matrix_uniforms[DRAVEL_NORMAL_MATRIX], -1);
    // The image starts zeroed, every uniform array length at least 1.
    for (uint32_t i = 0; i < s->uniform_data_size; i++)
        ASSERT_EQ(s->uniform_data[i], 0) << i;
    for (uint32_t i = 0; i < s->uniform_count; i++)
        EXPECT_EQ(s->uniforms[i].array, 1);
}

// Values are sent at draw time, only when changed; blocks holding a
// standard matrix and block 0 go again at every draw.
TEST(DrawShader, UploadsOnlyWhatChanged)
{
    // tinted is declared in both stages but counts once, so the three blocks are glyph, tinted and
    // the gathered block of color and the matrix. When a handle is set twice before a draw, only
    // the last value is uploaded, once. On the second draw, block 0 (pos) and the gathered block
    // (matrix and color) go again, while tint's unchanged block is skipped. The last color set was
    // red, so the whole window ends red.
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex =
        "attribute vec2 vertex;\nuniform glyph{\n\tvec2 pos;\n};\nuniform tinted{\n\tvec4 "
        "tint;\n};\nuniform mat4 ModelViewProjectionMatrix;\nvoid main()\n{\n\tgl_Position = "
        "ModelViewProjectionMatrix * vec4(vertex + pos, 0.0, 1.0);\n}\n";
    const char* fragment =
        "uniform vec4 color;\nuniform tinted{\n\tvec4 tint;\n};\nvoid main()\n{\n\tgl_FragColor = "
        "color * tint;\n}\n";
    DravelShader* s = shader_make(vertex, fragment, "three blocks");
    ASSERT_EQ(s->block_count, 3u);
    DravelBuffer* square = square_buffer(-1, -1, 1, 1);
    DTestFlatStack flat;
    DravelUniformHandle pos = d_shader_uniform_location(s, "pos");
    DravelUniformHandle tint = d_shader_uniform_location(s, "tint");
    DravelUniformHandle color = d_shader_uniform_location(s, "color");
    d_shader_set(s);
    d_shader_vec2_set(nullptr, pos, 0.1f, 0.2f);
    d_shader_vec2_set(nullptr, pos, 0.0f, 0.0f);
    d_shader_vec4_set(nullptr, tint, 1, 1, 1, 1);
    d_shader_vec4_set(nullptr, color, 0, 1, 0, 1);
    d_shader_vec4_set(nullptr, color, 1, 0, 0, 1);
    // Reset just before each draw so that only that draw's uploads are counted.
    d_test_calls = {};
    d_buffer_draw(square, nullptr, GL_TRIANGLES, 6);
    EXPECT_EQ(d_test_calls.uniform_fv[1], 1u);      // pos once
    EXPECT_EQ(d_test_calls.uniform_fv[3], 2u);      // tint and color once each
    EXPECT_EQ(d_test_calls.uniform_matrix4fv, 1u);
    d_test_calls = {};
    d_buffer_draw(square, nullptr, GL_TRIANGLES, 6);
    EXPECT_EQ(d_test_calls.uniform_fv[1], 1u);      // block 0 again
    EXPECT_EQ(d_test_calls.uniform_fv[3], 1u);      // color (with the matrix), not tint
    EXPECT_EQ(d_test_calls.uniform_matrix4fv, 1u);
    EXPECT_EQ(red_pixels_drawn(square), uint32_t(D_TEST_WINDOW_SIZE * D_TEST_WINDOW_SIZE));
    d_shader_set(nullptr);
    d_buffer_free(square);
}

// A setter writes no further than its uniform: a mat4 given to the last
// float of a block leaves the padding and the heap behind it alone.
TEST(DrawShader, SettersStayInsideTheirUniform)
{
    // a takes bytes 0 to 15 and b starts at 16, so last sits at 32, which the upper bits of its
    // handle give back; the image is 48 bytes. A mat4 written through last stores only m[0], 1.0,
    // and leaves bytes 36 to 47 zero.
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex = "attribute vec2 vertex;\nuniform vec4 a;\nuniform vec3 b;\nuniform float "
                         "last;\nvoid main(){gl_Position = vec4(vertex, last, 1.0) + a + "
                         "vec4(b, 0.0);}\n";
    const char* fragment = "void main(){gl_FragColor = vec4(1.0);}\n";
    DravelShader* s = shader_make(vertex, fragment, "trailing float");
    ASSERT_EQ(s->uniform_data_size, 48u);
    DravelUniformHandle last = d_shader_uniform_location(s, "last");
    EXPECT_EQ(last >> 10, 32u);
    float m[16];
    for (int i = 0; i < 16; i++)
        m[i] = float(i + 1);
    d_shader_mat4_set(s, last, m);
    float got = 0;
    memcpy(&got, s->uniform_data + 32, sizeof(got));
    EXPECT_EQ(got, 1.0f);
    for (uint32_t i = 36; i < 48; i++)
        EXPECT_EQ(s->uniform_data[i], 0) << i;
    // A handle of another shader, or none, writes nothing.
    d_shader_vec4_set(s, DRAVEL_UNIFORM_NONE, 9, 9, 9, 9);
    // An index beyond the three uniforms with offset 1000, and the right index with the wrong
    // offset 4, both write nothing: index and offset must match the shader's own uniform.
    d_shader_vec4_set(s, 5 | (1000u << 10), 9, 9, 9, 9);
    d_shader_float_set(s, (last & 1023) | (4u << 10), 9);
    // Bytes 0 to 31 staying zero shows that none of the three bad handles wrote into a or b.
    for (uint32_t i = 0; i < 32; i++)
        EXPECT_EQ(s->uniform_data[i], 0) << i;
}

// Setting the current shader again does not reapply a field that was written by hand, so the blend
// source stays GL_SRC_ALPHA. The blend setter applies at once because s is current.
TEST(DrawShader, BlendSetterAppliesAtOnceFieldWriteDoesNot)
{
    D_TEST_REQUIRE_DRAVEL();
    DravelShader* s = shader_make(kTextVertex, kTextFragment, "blend");
    d_shader_set(s);
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    s->state.blend_source = GL_ONE;
    d_shader_set(s);
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    d_shader_state_blend_set(s, GL_ONE, GL_ZERO);
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_ONE);
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(destination, GL_ZERO);
    // Another shader's setter only stores.
    DravelShader* other = shader_make(kTextVertex, kTextFragment, "other");
    d_shader_state_depth_test_set(other, GL_ALWAYS);
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depth);
    EXPECT_EQ(depth, GL_LEQUAL);
    // Making other current applies its stored depth function, while its blend is its own default
    // and not the one set on s.
    d_shader_set(other);
    glGetIntegerv(GL_DEPTH_FUNC, &depth);
    EXPECT_EQ(depth, GL_ALWAYS);
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    // With no shader current, the depth function is back to GL_LEQUAL.
    d_shader_set(nullptr);
    glGetIntegerv(GL_DEPTH_FUNC, &depth);
    EXPECT_EQ(depth, GL_LEQUAL);
}

// Each sampler takes the next texture unit in declaration order, 0 and 1, and the samplers form a
// block of kind sampler_block. glGetUniformiv is fetched through the test lookup to read the unit
// GL actually holds. d_shader_active_texture writes the 64-bit texture id into the image at the
// sampler's offset. Slot 2 of two samplers and a null shader are each refused with one line.
TEST(DrawShader, SamplerUnitsAndSlots)
{
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex = "attribute vec2 vertex;\nvarying vec2 uv;\nvoid main(){uv = vertex; "
                         "gl_Position = vec4(vertex, 0.0, 1.0);}\n";
    const char* fragment =
        "uniform sampler2D first;\nuniform sampler2D second;\nvarying vec2 uv;\nvoid "
        "main(){gl_FragColor = texture2D(first, uv) + texture2D(second, uv);}\n";
    DravelShader* s = shader_make(vertex, fragment, "two samplers");
    ASSERT_EQ(s->uniform_count, 2u);
    EXPECT_EQ(s->uniforms[0].location, 0);
    EXPECT_EQ(s->uniforms[1].location, 1);
    EXPECT_EQ(s->blocks[0].kind, DravelDeclarationKind::sampler_block);
    typedef void (*GetUniformiv)(GLuint, GLint, GLint*);
    auto get_uniformiv = reinterpret_cast<GetUniformiv>(d_test_lookup("glGetUniformiv"));
    ASSERT_NE(get_uniformiv, nullptr);
    GLint unit = -1;
    get_uniformiv(s->program, d_gl.get_uniform_location(s->program, "second"), &unit);
    EXPECT_EQ(unit, 1);
    d_shader_active_texture(s, 1, 42);
    uint64_t id = 0;
    memcpy(&id, s->uniform_data + s->uniforms[1].offset, sizeof(id));
    EXPECT_EQ(id, 42u);
    testing::internal::CaptureStdout();
    d_shader_active_texture(s, 2, 7);
    d_shader_active_texture(nullptr, 0, 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DRAVEL Error: d_shader_active_texture trying to set slot 2 but two samplers only "
              "has 2 slots.\nDRAVEL Error: d_shader_active_texture shader is NULL.\n");
}

// Creating a shader leaves the program of d_current_shader bound, so the
// next draw goes through it.
TEST(DrawShader, CreatingAShaderKeepsTheCurrentProgram)
{
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex = "attribute vec2 vertex;\nvoid main(){gl_Position = vec4(vertex, 0.0, "
                         "1.0);}\n";
    DravelShader* red = shader_make(vertex, "void main(){gl_FragColor = vec4(1.0, 0.0, 0.0, "
                                            "1.0);}\n",
                                    "red");
    DravelBuffer* square = square_buffer(-1, -1, 1, 1);
    d_shader_set(red);
    // The new shader is discarded; only its effect on the bound program matters.
    shader_make(vertex, "void main(){gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);}\n", "green");
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(GLuint(program), red->program);
    EXPECT_EQ(d_current_shader, red);
    // Red over the whole window proves that the next draw went through red's program.
    EXPECT_EQ(red_pixels_drawn(square), uint32_t(D_TEST_WINDOW_SIZE * D_TEST_WINDOW_SIZE));
    d_shader_set(nullptr);
    d_buffer_free(square);
}

// The stack is a 30-degree rotation about y followed by a scale of (3, 1, 0). In the written
// normal matrix the first two columns have length 1 and a zero fourth element, the third column is
// zero because z was scaled by 0, and the last element is 1. The model-view goes into the image
// exactly as the stack holds it.
TEST(DrawShader, NormalMatrixColumnsAreUnitOrZero)
{
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex =
        "attribute vec3 vertex;\nuniform first{\n\tvec4 tint;\n};\nuniform mat4 "
        "NormalMatrix;\nuniform mat4 ModelViewMatrix;\nvarying vec3 n;\nvoid main(){n = "
        "(NormalMatrix * vec4(vertex, 0.0)).xyz; gl_Position = ModelViewMatrix * vec4(vertex, "
        "1.0) + tint;}\n";
    const char* fragment = "varying vec3 n;\nvoid main(){gl_FragColor = vec4(n, 1.0);}\n";
    DravelShader* s = shader_make(vertex, fragment, "normals");
    ASSERT_EQ(s->block_count, 2u);
    int32_t index = s->matrix_uniforms[DRAVEL_NORMAL_MATRIX];
    ASSERT_GE(index, 0);
    const DravelDeclaration& u = s->uniforms[index];
    // tint fills block 0, so the two matrices share block 1.
    EXPECT_EQ(u.block, 1);
    DTestFlatStack flat;
    DravelMatrixStack& stack = flat.stack;
    d_matrix_reset(&stack);
    d_matrix_rotate(&stack, 30.0f, 0, 1, 0);
    d_matrix_scale(&stack, 3.0f, 1.0f, 0.0f);
    d_shader_set(s);
    // Block 0 holds no matrix: preparing it writes nothing.
    d_shader_matrices_write(s->uniform_data, 0);
    for (uint32_t i = 0; i < s->blocks[0].size; i++)
        EXPECT_EQ(s->uniform_data[i], 0);
    // Writing block 1 fills the standard matrices it holds from the current stack.
    d_shader_matrices_write(s->uniform_data, 1);
    float n[16];
    memcpy(n, s->uniform_data + s->blocks[1].offset + u.offset, sizeof(n));
    for (int c = 0; c < 2; c++) {
        double length = std::sqrt(double(n[4 * c]) * n[4 * c] + double(n[4 * c + 1]) * n[4 * c + 1] +
                                  double(n[4 * c + 2]) * n[4 * c + 2]);
        EXPECT_NEAR(length, 1.0, 1e-6) << c;
        EXPECT_EQ(n[4 * c + 3], 0.0f);
    }
    // The column scaled by 0 stays 0 instead of turning into NaNs.
    EXPECT_EQ(n[8], 0.0f);
    EXPECT_EQ(n[9], 0.0f);
    EXPECT_EQ(n[10], 0.0f);
    EXPECT_EQ(n[15], 1.0f);
    // The model-view went in as it is.
    const DravelDeclaration& mv = s->uniforms[s->matrix_uniforms[DRAVEL_MODEL_VIEW_MATRIX]];
    EXPECT_EQ(memcmp(s->uniform_data + s->blocks[1].offset + mv.offset, stack.model_view[0], 64),
              0);
    d_shader_set(nullptr);
}

// A varying the fragment stage declares but never reads: with capture names
// set, Mesa refuses to link; the shader links again without them.
TEST(DrawShader, UnusedVaryingStillLinks)
{
    D_TEST_REQUIRE_DRAVEL();
    // Without transform_feedback_varyings there would be no capture names, and the case would not
    // test the link retry at all.
    ASSERT_NE(d_gl.transform_feedback_varyings, nullptr);
    const char* vertex = "attribute vec2 vertex;\nvarying vec4 unused;\nvoid main(){gl_Position = "
                         "vec4(vertex, 0.0, 1.0);}\n";
    const char* fragment = "varying vec4 unused;\nvoid main(){gl_FragColor = vec4(1.0);}\n";
    char log[256];
    const char* texts[2] = {vertex, fragment};
    DravelShader* s = d_shader_create(log, sizeof(log), texts, kVertexFragment, 2, "unused");
    ASSERT_NE(s, nullptr);
    GLint status = 0;
    d_gl.get_programiv(s->program, GL_LINK_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
}

// The vertex stage reads an undeclared name, so compiling fails and the report has to go into an
// 8-byte log. It must run inside EXPECT_EXIT, because the failure ends the process.
void tiny_report_shader()
{
    char tiny[8];
    const char* texts[2] = {"void main(){gl_Position = nothing;}\n",
                            "void main(){gl_FragColor = vec4(1.0);}\n"};
    d_shader_create(tiny, sizeof(tiny), texts, kVertexFragment, 2, "tiny");
}

TEST(DrawShader, CompileFailureReportsAndEnds)
{
    D_TEST_REQUIRE_DRAVEL();
    // dup2 sends the child's stdout to stderr, where EXPECT_EXIT matches its pattern. The report
    // shows the rewritten vertex text, with the 450 header and attribute turned into in, then the
    // debug line naming the shader, then the compiler's message mentioning undeclared. Regex
    // characters in the expected text are escaped.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            shader_make("attribute vec2 vertex;\nvoid main(){gl_Position = undeclared;}\n",
                        "void main(){gl_FragColor = vec4(1.0);}\n", "broken");
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "#version 450\n#define texture2D texture\nin vec2 vertex;\nvoid main\\(\\)\\{gl_Position = undeclared;\\}\n"
        ".*DRAVEL: Shader Debug: broken\n.*undeclared");
    // The report fits the caller's buffer, however small.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            tiny_report_shader();
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "\nDRAVEL:");
}

// The link status comes from glGetProgramiv: a shader that compiles but
// cannot link is reported as such.
TEST(DrawShader, LinkFailureReportsAndEnds)
{
    D_TEST_REQUIRE_DRAVEL();
    // f is declared but never defined, so each stage compiles and only the link fails.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            shader_make("attribute vec2 vertex;\nvec4 f();\nvoid main(){gl_Position = f();}\n",
                        "void main(){gl_FragColor = vec4(1.0);}\n", "unlinked");
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "DRAVEL: Link Program Debug: unlinked\n");
}

TEST(DrawShader, RewriterErrorEnds)
{
    D_TEST_REQUIRE_DRAVEL();
    // A rewriter refusal inside d_shader_create ends the process with C_EXIT_FATAL, after printing
    // the same message the parser tests expect.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            shader_make("uniform float w[];\nvoid main(){}\n", "void main(){}\n", "no length");
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "Dravel Error: shader \"no length\": the uniform array w has no length");
}

} // namespace

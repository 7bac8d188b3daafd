// Buffers and sections on a real context: the same scene of reference and
// vertex sections drawn from GL buffers with vertex arrays, from client
// memory, without base-vertex drawing and without vertex arrays must give
// the same pixels; the section arithmetic, clipping and refusals; and the
// binding record after a buffer is freed.
#include "tests/render/d_test_gl.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Two float32 attributes: three components of position, then four of colour. Seven floats of 4
// bytes give the 28 bytes that kStride and the Vertex layout must both match.
const DravelAttributeType kTypes[2] = {DravelAttributeType::float32, DravelAttributeType::float32};
const uint32_t kComponents[2] = {3, 4};
constexpr uint32_t kStride = 28;

// Matches one vertex of the format byte for byte. Arrays of it can therefore go straight to
// d_buffer_vertex_set and be compared with memcmp against stored copies.
struct Vertex {
    float x, y, z;
    float r, g, b, a;
};

// Writes the corners (x0,y0), (x1,y0), (x1,y1), (x0,y1) with one colour and alpha 1. The reference
// lists in the tests triangulate this corner order.
void square(Vertex* out, float x0, float y0, float x1, float y1, float r, float g, float b)
{
    out[0] = {x0, y0, 0, r, g, b, 1};
    out[1] = {x1, y0, 0, r, g, b, 1};
    out[2] = {x1, y1, 0, r, g, b, 1};
    out[3] = {x0, y1, 0, r, g, b, 1};
}

// A white square from a buffer of its own, a blue triangle drawn from a
// vertex section with too large a count (the yellow triangle behind it must
// stay undrawn), and red and green squares drawn from reference sections
// against vertex sections that start at 100 and 104. Returns the pixels.
std::vector<uint8_t> scene_draw()
{
    DTestFlatStack flat;

    // A second buffer with just enough room for one square: 4 vertices and 6 references. Drawing
    // from it before b means each draw must use its own buffer's store.
    DravelBuffer* other = d_buffer_create(4, kTypes, kComponents, 2, 6);
    DravelSection* other_vertices = d_buffer_section_allocate(other, DravelPoolKind::vertices, 4);
    DravelSection* other_references =
        d_buffer_section_allocate(other, DravelPoolKind::references, 6);
    Vertex white[4];
    square(white, -0.9f, 0.1f, -0.1f, 0.9f, 1, 1, 1);
    d_buffer_vertex_set(other, other_vertices, white, 0, 4);
    const uint32_t other_refs[6] = {0, 1, 2, 0, 2, 3};
    d_buffer_reference_set(other, other_references, other_vertices, other_refs, 6);

    // 120 vertices hold 100 unused, then red at 100, green at 104, blue at 108 and yellow at 111,
    // 114 in all. The 12 references hold the two six-entry lists.
    DravelBuffer* b = d_buffer_create(120, kTypes, kComponents, 2, 12);
    d_buffer_section_allocate(b, DravelPoolKind::vertices, 100); // unused room first
    DravelSection* red = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* green = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* blue = d_buffer_section_allocate(b, DravelPoolKind::vertices, 3);
    DravelSection* yellow = d_buffer_section_allocate(b, DravelPoolKind::vertices, 3);
    DravelSection* red_refs = d_buffer_section_allocate(b, DravelPoolKind::references, 6);
    DravelSection* green_refs = d_buffer_section_allocate(b, DravelPoolKind::references, 6);
    Vertex v[4];
    square(v, -0.9f, -0.9f, -0.1f, -0.1f, 1, 0, 0);
    d_buffer_vertex_set(b, red, v, 0, 4);
    square(v, 0.1f, 0.1f, 0.9f, 0.9f, 0, 1, 0);
    d_buffer_vertex_set(b, green, v, 0, 4);
    const Vertex triangle[3] = {
        {0.1f, -0.9f, 0, 0, 0, 1, 1}, {0.9f, -0.9f, 0, 0, 0, 1, 1}, {0.9f, -0.1f, 0, 0, 0, 1, 1}};
    d_buffer_vertex_set(b, blue, triangle, 0, 3);
    const Vertex hidden[3] = {
        {-1, -1, 0, 1, 1, 0, 1}, {1, -1, 0, 1, 1, 0, 1}, {1, 1, 0, 1, 1, 0, 1}};
    d_buffer_vertex_set(b, yellow, hidden, 0, 3);
    // The two lists split the same corner order into different triangle pairs, and either must
    // cover the whole square.
    const uint32_t red_order[6] = {0, 1, 2, 2, 3, 0};
    const uint32_t green_order[6] = {3, 0, 1, 1, 2, 3};
    d_buffer_reference_set(b, red_refs, red, red_order, 6);
    d_buffer_reference_set(b, green_refs, green, green_order, 6);

    d_test_clear(0, 0, 0);
    d_shader_set(d_primitive_vertex_color_shader);
    d_buffer_draw(other, other_references, GL_TRIANGLES, 6);
    // Count 100 against a three-vertex section is clamped to the section, so only the blue
    // triangle is drawn. The yellow one right after it in the pool stays out of the pixels.
    d_buffer_draw(b, blue, GL_TRIANGLES, 100);
    d_buffer_draw(b, red_refs, GL_TRIANGLES, 6);
    // Also clamped, to the six entries of green_refs; their index 0 must land on vertex 104, the
    // start of the green section.
    d_buffer_draw(b, green_refs, GL_TRIANGLES, 100);
    std::vector<uint8_t> pixels = d_test_pixels();
    d_shader_set(nullptr);
    d_buffer_free(b);
    d_buffer_free(other);
    return pixels;
}

const uint8_t* pixel(const std::vector<uint8_t>& p, int x, int y)
{
    // Each row is D_TEST_WINDOW_SIZE pixels of four bytes, so pixel (x, y) starts at byte (y *
    // size + x) * 4 of what d_test_pixels returned.
    return &p[(size_t(y) * D_TEST_WINDOW_SIZE + size_t(x)) * 4];
}

bool pixel_is(const std::vector<uint8_t>& p, int x, int y, int r, int g, int b)
{
    // Compares red, green and blue only; alpha is ignored.
    const uint8_t* q = pixel(p, x, y);
    return q[0] == r && q[1] == g && q[2] == b;
}

// Draws the scene in a child started with a reduced lookup and leaves its
// pixels in a file for the parent to compare.
void scene_child(const char* file, const char* hide_extension, const char* hide_name)
{
    // Each hide removes an entry from what d_test_lookup answers, and it must happen before d_init
    // looks that entry up.
    d_test_child_begin();
    if (hide_extension != nullptr)
        d_test_hide_extension(hide_extension);
    if (hide_name != nullptr)
        d_test_hide_name(hide_name);
    d_test_child_check(d_init(d_test_lookup), "d_init");
    // Confirms d_init took the path the hidden entry forces. Without the buffer extension no GL
    // buffers are used; without the vertex array extension GL buffers stay but there is no vertex
    // array binding; without the base-vertex entry its pointer is null.
    if (hide_extension != nullptr && strcmp(hide_extension, "GL_ARB_vertex_buffer_object") == 0)
        d_test_child_check(!d_gl_buffers, "GL buffers in use");
    if (hide_extension != nullptr && strcmp(hide_extension, "GL_ARB_vertex_array_object") == 0)
        d_test_child_check(d_gl_buffers && d_gl.bind_vertex_array == nullptr,
                           "vertex arrays in use");
    if (hide_name != nullptr && strcmp(hide_name, "glDrawElementsBaseVertex") == 0)
        d_test_child_check(d_gl.draw_elements_base_vertex == nullptr, "base vertex in use");
    std::vector<uint8_t> pixels = scene_draw();
    // The raw pixel bytes go to the working directory, where the parent reads them under the same
    // file name after the child exits.
    t_write_file(file, std::string(pixels.begin(), pixels.end()));
    d_test_child_exit();
}

TEST(DrawBuffer, StrideTable)
{
    struct Case {
        std::vector<DravelAttributeType> types;
        std::vector<uint32_t> components;
        uint32_t stride;
    };
    using T = DravelAttributeType;
    const Case cases[] = {
        {{T::float32, T::uint8}, {3, 4}, 16},
        {{T::int8}, {3}, 4},
        {{T::int16}, {3}, 8},
        {{T::float64}, {3}, 24},
        {{T::float64, T::uint16, T::int8}, {4, 1, 1}, 40},
        {{}, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d_vertex_format_size(c.types.data(), c.components.data(),
                                       uint32_t(c.types.size())),
                  c.stride);
}

TEST(DrawBuffer, SectionsLieBackToBack)
{
    D_TEST_REQUIRE_DRAVEL();
    // 35 vertices and 4 references, so vertex sections of 10, 20 and 5 fill the vertex pool
    // exactly.
    DravelBuffer* b = d_buffer_create(35, kTypes, kComponents, 2, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stride, kStride);
    const uint32_t lengths[3] = {10, 20, 5};
    const uint32_t starts[3] = {0, 10, 30};
    DravelSection* previous = nullptr;
    // Each section starts where the previous one ends (0, 10, 30) and points back to it; the first
    // points back to nullptr.
    for (int i = 0; i < 3; i++) {
        DravelSection* s = d_buffer_section_allocate(b, DravelPoolKind::vertices, lengths[i]);
        EXPECT_EQ(s->start, starts[i]);
        EXPECT_EQ(s->previous, previous);
        previous = s;
    }
    EXPECT_EQ(b->vertices.used, 35u);
    // The pool's list runs first, then one middle section, then last: three sections in all.
    EXPECT_EQ(b->vertices.first->next->next, b->vertices.last);
    // Allocating from a full pool ends the program, so it runs in a death-test child. The anchored
    // pattern makes that message the child's only error output.
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_buffer_section_allocate(b, DravelPoolKind::vertices, 1);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "^there is no space no matter 35 1 35\n$");
    // Fills the reference pool. In 32 bits, 4 used plus a request of 0xFFFFFFFF wraps to 3, which
    // alone would look as if it fit in 4; the request must still be refused.
    d_buffer_section_allocate(b, DravelPoolKind::references, 4);
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_buffer_section_allocate(b, DravelPoolKind::references, 0xFFFFFFFF);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "there is no space no matter 4 4294967295 4\n");
    d_buffer_free(b);
}

TEST(DrawBuffer, BadFormatsAreRefused)
{
    D_TEST_REQUIRE_DRAVEL();
    // 65 entries let the first create exceed the 64-attribute limit; the later creates use only
    // the first four.
    std::vector<DravelAttributeType> types(65, DravelAttributeType::float32);
    std::vector<uint32_t> components(65, 1);
    // These three refusals print to stdout and return nullptr without ending the program. Their
    // output is compared as a whole, in call order.
    testing::internal::CaptureStdout();
    EXPECT_EQ(d_buffer_create(4, types.data(), components.data(), 65, 0), nullptr);
    // Five components are refused for attribute 3; the message shows its type as a number.
    components[3] = 5;
    EXPECT_EQ(d_buffer_create(4, types.data(), components.data(), 4, 0), nullptr);
    components[3] = 1;
    // Type value 8 lies outside the enumeration and is refused.
    types[1] = DravelAttributeType(8);
    EXPECT_EQ(d_buffer_create(4, types.data(), components.data(), 4, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dravel Error: d_buffer_create with 65 attributes (at most 64)\n"
              "Dravel Error: d_buffer_create attribute 3 has type 6 with 5 components\n"
              "Dravel Error: d_buffer_create attribute 1 has type 8 with 1 components\n");
    // 32 attributes of four doubles make 1024 bytes a vertex.
    std::vector<DravelAttributeType> wide(32, DravelAttributeType::float64);
    std::vector<uint32_t> four(32, 4);
    // Unlike the refusals above, an oversized vertex ends the program, so it runs in a child. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(
        {
            d_test_child_begin();
            d_buffer_create(4, wide.data(), four.data(), 32, 0);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "Dravel Error: d_buffer_create vertex of 1024 bytes \\(at most 1000\\)");
}

TEST(DrawBuffer, SceneWithVertexArrays)
{
    D_TEST_REQUIRE_DRAVEL();
    // Drawn in this process with nothing hidden from the lookup.
    std::vector<uint8_t> p = scene_draw();
    // In clip coordinates, red fills the lower-left quarter, green the upper-right and white, from
    // the other buffer, the upper-left. Blue is a triangle in the lower-right; the black point is
    // one no drawn shape covers.
    EXPECT_TRUE(pixel_is(p, 16, 16, 255, 0, 0));
    EXPECT_TRUE(pixel_is(p, 48, 48, 0, 255, 0));
    EXPECT_TRUE(pixel_is(p, 16, 48, 255, 255, 255));
    EXPECT_TRUE(pixel_is(p, 56, 8, 0, 0, 255));
    EXPECT_TRUE(pixel_is(p, 36, 28, 0, 0, 0));
    EXPECT_EQ(d_test_count(p, 255, 255, 0), 0u); // past the blue section: never drawn
    // Over 500 pixels each shows the squares were filled, not only touched at the sampled points.
    EXPECT_GT(d_test_count(p, 255, 0, 0), 500u);
    EXPECT_GT(d_test_count(p, 0, 255, 0), 500u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The children come first: a child runs the test afresh up to its own
// statement, and must reach it before any d_init.
TEST(DrawBuffer, EveryStoreDrawsTheSameScene)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        const char* file;
        const char* hide_extension;
        const char* hide_name;
    };
    // Each case hides what forces one storage path. The last hides both the vertex array extension
    // and the glBindVertexArray entry itself.
    const Case cases[] = {
        {"client memory", "client.rgba", "GL_ARB_vertex_buffer_object", nullptr},
        {"no base vertex", "no_base_vertex.rgba", nullptr, "glDrawElementsBaseVertex"},
        {"no vertex arrays", "no_vertex_arrays.rgba", "GL_ARB_vertex_array_object",
         "glBindVertexArray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A child passes only by exiting with code 0 and writing "finished with 0 failures" to its
        // error output.
        EXPECT_EXIT(scene_child(c.file, c.hide_extension, c.hide_name),
                    testing::ExitedWithCode(0), "finished with 0 failures");
    }
    // Dravel starts in this process only after every child has run.
    ASSERT_TRUE(d_test_dravel_start());
    std::vector<uint8_t> expected = scene_draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = t_read_file(c.file);
        // The pixels must match byte for byte, so every store must draw exactly the same scene,
        // not merely a close one.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(memcmp(got.data(), expected.data(), expected.size()) == 0);
    }
}

void client_mode_child()
{
    d_test_child_begin();
    d_test_hide_extension("GL_ARB_vertex_buffer_object");
    d_test_child_check(d_init(d_test_lookup), "d_init");
    d_test_child_check(!d_gl_buffers, "GL buffers in use");
    // 8 vertices and 4 references. In client mode the buffer has a heap copy but neither a GL
    // buffer nor a vertex array.
    DravelBuffer* b = d_buffer_create(8, kTypes, kComponents, 2, 4);
    d_test_child_check(b->client != nullptr && b->gl_buffer == 0 && b->vertex_array == 0,
                       "no client copy");
    DravelSection* vertices = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* references = d_buffer_section_allocate(b, DravelPoolKind::references, 4);
    Vertex v[4];
    square(v, 0, 0, 1, 1, 1, 0, 0);
    d_buffer_vertex_set(b, vertices, v, 0, 4);
    // Vertices sit at the start of the client copy, in the caller's layout unchanged.
    d_test_child_check(memcmp(b->client, v, sizeof(v)) == 0, "vertices not in the client copy");
    const uint32_t refs[4] = {3, 2, 1, 0};
    d_buffer_reference_set(b, references, vertices, refs, 4);
    // References start after the whole 8-vertex pool, at 8 * 28 = 224 bytes, not after the 4
    // vertices written. With the vertex section at 0 they are stored as given.
    d_test_child_check(memcmp(b->client + 8 * kStride, refs, sizeof(refs)) == 0,
                       "references not behind the vertices");
    d_buffer_free(b);
    d_test_child_exit();
}

TEST(DrawBuffer, ClientMemoryLayout)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    EXPECT_EXIT(client_mode_child(), testing::ExitedWithCode(0), "finished with 0 failures");
}

// Without base-vertex drawing the stored references carry the start of
// their vertex section.
void base_vertex_child()
{
    d_test_child_begin();
    d_test_hide_name("glDrawElementsBaseVertex");
    d_test_child_check(d_init(d_test_lookup), "d_init");
    d_test_child_check(d_gl.draw_elements_base_vertex == nullptr, "base vertex not hidden");
    // 104 vertices put the tested vertex section at 100, after 100 unused ones. The first
    // reference section of 4 puts the tested one at reference 4.
    DravelBuffer* b = d_buffer_create(104, kTypes, kComponents, 2, 10);
    d_buffer_section_allocate(b, DravelPoolKind::vertices, 100);
    DravelSection* vertices = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    d_buffer_section_allocate(b, DravelPoolKind::references, 4);
    DravelSection* references = d_buffer_section_allocate(b, DravelPoolKind::references, 6);
    const uint32_t refs[6] = {0, 1, 2, 0, 2, 3};
    d_buffer_reference_set(b, references, vertices, refs, 6);
    typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
    auto get = reinterpret_cast<GetBufferSubData>(d_test_lookup("glGetBufferSubData"));
    // The references are read from byte 104 * 28 + 4 * 4 = 2928: the reference pool follows the
    // full vertex pool, and the section starts at its fourth 4-byte entry.
    uint32_t stored[6] = {};
    // Binds the buffer to read it, then rebinds the recorded buffer so GL and d_bound_array_buffer
    // agree again.
    d_gl.bind_buffer(GL_ARRAY_BUFFER, b->gl_buffer);
    get(GL_ARRAY_BUFFER, GLintptr(104 * kStride + 4 * 4), sizeof(stored), stored);
    d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
    // Each stored reference is the given one plus 100, the vertex section's start: 0 becomes 100,
    // 3 becomes 103.
    for (int i = 0; i < 6; i++)
        d_test_child_check(stored[i] == refs[i] + 100, "reference without the section start");
    d_buffer_free(b);
    d_test_child_exit();
}

TEST(DrawBuffer, ReferencesCarryTheStartWithoutBaseVertex)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    EXPECT_EXIT(base_vertex_child(), testing::ExitedWithCode(0), "finished with 0 failures");
}

// GL gives a deleted buffer's name to the next buffer made. The record of
// the bound buffer must not survive its buffer, or an upload that follows
// the binding protocol skips its bind and writes nowhere.
void stale_binding_child()
{
    d_test_child_begin();
    // With vertex arrays hidden, the buffer is bound through the array buffer binding that
    // d_bound_array_buffer records, as checked just below.
    d_test_hide_extension("GL_ARB_vertex_array_object");
    d_test_child_check(d_init(d_test_lookup), "d_init");
    d_test_child_check(d_gl.bind_vertex_array == nullptr, "vertex arrays not hidden");
    // No reference pool is needed; only the buffer's GL name matters here.
    DravelBuffer* a = d_buffer_create(4, kTypes, kComponents, 2, 0);
    d_buffer_bind(a, false);
    uint32_t old_name = a->gl_buffer;
    d_test_child_check(d_bound_array_buffer == old_name, "bind not recorded");
    // Freeing must reset the record to 0 and leave GL with no array buffer bound.
    d_buffer_free(a);
    d_test_child_check(d_bound_array_buffer == 0, "freed buffer still recorded as bound");
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    d_test_child_check(bound == 0, "GL and the record disagree");
    // A buffer of the caller's own under the freed name (drivers hand freed
    // names out again; the compatibility profile also lets a caller bind
    // one directly), uploaded by the protocol.
    GLuint own = old_name;
    // The protocol binds only when the name differs from the record, uploads, then rebinds the
    // recorded buffer. Had the record kept old_name, both binds would be skipped.
    if (own != d_bound_array_buffer)
        d_gl.bind_buffer(GL_ARRAY_BUFFER, own);
    const float data[4] = {1, 2, 3, 4};
    d_gl.buffer_data(GL_ARRAY_BUFFER, sizeof(data), data, GL_STATIC_DRAW);
    if (own != d_bound_array_buffer)
        d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
    typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
    auto get = reinterpret_cast<GetBufferSubData>(d_test_lookup("glGetBufferSubData"));
    float back[4] = {};
    // Reads the data back through the name itself, whatever the record holds.
    d_gl.bind_buffer(GL_ARRAY_BUFFER, own);
    get(GL_ARRAY_BUFFER, 0, sizeof(back), back);
    d_test_child_check(memcmp(back, data, sizeof(data)) == 0, "upload lost");
    d_test_child_check(glGetError() == GL_NO_ERROR, "GL error");
    d_test_child_exit();
}

TEST(DrawBuffer, FreeingTheBoundBufferClearsTheRecord)
{
    if (!d_test_window_ok())
        GTEST_SKIP() << "no display";
    EXPECT_EXIT(stale_binding_child(), testing::ExitedWithCode(0), "finished with 0 failures");
}

TEST(DrawBuffer, WritesAreClippedAndBadReferencesRefused)
{
    D_TEST_REQUIRE_DRAVEL();
    // 12 vertices and 8 references. Vertex sections start at 0 and 4 and reference sections at 0
    // and 4, each 4 long.
    DravelBuffer* b = d_buffer_create(12, kTypes, kComponents, 2, 8);
    DravelSection* first = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* second = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* refs_a = d_buffer_section_allocate(b, DravelPoolKind::references, 4);
    DravelSection* refs_b = d_buffer_section_allocate(b, DravelPoolKind::references, 4);
    Vertex marks[8];
    for (int i = 0; i < 8; i++)
        marks[i] = {float(i), 0, 0, 0, 0, 0, 0};
    // Marks 0 to 3 in the second section show whether a clipped write into the first spills over
    // into it.
    d_buffer_vertex_set(b, second, marks, 0, 4);
    Vertex many[10];
    for (int i = 0; i < 10; i++)
        many[i] = {100.0f + float(i), 0, 0, 0, 0, 0, 0};
    // Starting at slot 2 of a four-vertex section, only slots 2 and 3 take many[0] and many[1];
    // the other eight are dropped.
    d_buffer_vertex_set(b, first, many, 2, 10); // two fit
    // Slot 5 lies past the section's 4 slots, so nothing is written.
    d_buffer_vertex_set(b, first, many, 5, 1);  // past the section: nothing
    // Vertex 12 is one past the 12-vertex pool; this write, with no section, must change none of
    // the vertices read back.
    d_buffer_vertex_set(b, nullptr, many, 12, 1);
    const uint32_t refs[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    d_buffer_reference_set(b, refs_b, second, refs, 4);
    // Starting at 0 with 8 given, only 4 fit the section; the rest must not reach refs_b.
    d_buffer_reference_set(b, refs_a, first, refs + 4, 8); // four fit
    testing::internal::CaptureStdout();
    // From the second section's start 4 to the pool's end 12 lie 8 vertices, so values must stay
    // below 8. The error names the bad entry's index, 1, and its value, 8.
    const uint32_t beyond[2] = {1, 8}; // 8 vertices lie behind the second section's start 4
    // The whole write is refused: refs_b still reads back 0 to 3 afterwards, not 1 at its first
    // entry.
    d_buffer_reference_set(b, refs_b, second, beyond, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dravel Error: d_buffer_reference_set reference 1 is 8, beyond the 8 vertices "
              "behind its vertex section\n");

    typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
    auto get = reinterpret_cast<GetBufferSubData>(d_test_lookup("glGetBufferSubData"));
    Vertex stored[8] = {};
    uint32_t stored_refs[8] = {};
    // Vertices are read from byte 0 and references from byte 12 * 28 = 336, where the reference
    // pool follows the vertex pool.
    d_gl.bind_buffer(GL_ARRAY_BUFFER, b->gl_buffer);
    get(GL_ARRAY_BUFFER, 0, sizeof(stored), stored);
    get(GL_ARRAY_BUFFER, 12 * kStride, sizeof(stored_refs), stored_refs);
    d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
    EXPECT_EQ(stored[2].x, 100.0f);
    EXPECT_EQ(stored[3].x, 101.0f);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(stored[4 + i].x, float(i)) << "second section overwritten at " << i;
    for (int i = 0; i < 4; i++) {
        // The second reference section reads back as given, without its vertex section's start of
        // 4 added. References are stored raw here, unlike in base_vertex_child.
        EXPECT_EQ(stored_refs[i], refs[4 + i]);
        EXPECT_EQ(stored_refs[4 + i], refs[i]) << "second reference section overwritten";
    }
    // Each reference section records the vertex section it was written against.
    EXPECT_EQ(refs_a->linked, first);
    EXPECT_EQ(refs_b->linked, second);
    d_buffer_free(b);
}

// A draw never reaches past the pools of the buffer it draws from, even
// for a reference section never written or one of another buffer (from
// client memory it would read past the heap block).
TEST(DrawBuffer, DrawsStayInsideTheirPools)
{
    D_TEST_REQUIRE_DRAVEL();
    // small has 8 vertices and 4 references. wide has 100 references, with unwritten at 50 and
    // tail from 60 to 100.
    DravelBuffer* small = d_buffer_create(8, kTypes, kComponents, 2, 4);
    DravelBuffer* wide = d_buffer_create(8, kTypes, kComponents, 2, 100);
    d_buffer_section_allocate(wide, DravelPoolKind::references, 50);
    DravelSection* unwritten = d_buffer_section_allocate(wide, DravelPoolKind::references, 10);
    DravelSection* tail = d_buffer_section_allocate(wide, DravelPoolKind::references, 40);
    DravelSection* vertices = d_buffer_section_allocate(small, DravelPoolKind::vertices, 6);
    DravelSection* last = d_buffer_section_allocate(small, DravelPoolKind::vertices, 2);
    const uint32_t refs[4] = {0, 1, 2, 3};
    // Only four of tail's 40 entries are written, and against no vertex section.
    d_buffer_reference_set(wide, tail, nullptr, refs, 4);
    d_shader_set(d_primitive_vertex_color_shader);
    d_test_draw_arrays.clear();
    d_test_draw_elements.clear();
    // Neither draw may reach GL. unwritten was never written, and tail belongs to wide; drawn from
    // small, its 60 to 100 lies far past small's 4-reference pool.
    d_buffer_draw(wide, unwritten, GL_TRIANGLES, 10);
    d_buffer_draw(small, tail, GL_TRIANGLES, 40);
    EXPECT_EQ(d_test_draw_arrays.size(), 0u);
    EXPECT_EQ(d_test_draw_elements.size(), 0u);
    // Within bounds the counts are the section's.
    d_buffer_draw(wide, tail, GL_TRIANGLES, 400);
    d_buffer_draw(small, vertices, GL_TRIANGLES, 400);
    d_buffer_draw(small, last, GL_POINTS, 1);
    // Reference sections draw as elements and vertex sections as arrays, so the three calls split
    // one and two between the lists.
    ASSERT_EQ(d_test_draw_elements.size(), 1u);
    EXPECT_EQ(d_test_draw_elements[0].count, 40);
    ASSERT_EQ(d_test_draw_arrays.size(), 2u);
    EXPECT_EQ(d_test_draw_arrays[0].count, 6);
    EXPECT_EQ(d_test_draw_arrays[1].count, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    d_shader_set(nullptr);
    d_buffer_free(wide);
    d_buffer_free(small);
}

TEST(DrawBuffer, DrawNeedsAShader)
{
    D_TEST_REQUIRE_DRAVEL();
    // No reference pool; both calls below fail on the missing shader before any section matters.
    DravelBuffer* b = d_buffer_create(3, kTypes, kComponents, 2, 0);
    d_shader_set(nullptr);
    DravelSection* section = nullptr;
    const uint8_t slice[16] = {};
    // Each call must print the error exactly once, and nothing else.
    testing::internal::CaptureStdout();
    d_buffer_draw(b, nullptr, GL_TRIANGLES, 3);
    d_buffer_draw_list(b, &section, slice, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dravel ERROR: no Shader set\nDravel ERROR: no Shader set\n");
    d_buffer_free(b);
}

// The text drawing's way: one reference section per glyph, each with its
// own image of block 0 (the glyph's position).
TEST(DrawBuffer, DrawListGivesEachSectionItsSlice)
{
    D_TEST_REQUIRE_DRAVEL();
    const char* vertex =
        "attribute vec2 vertex;\nuniform block{\n\tvec2 pos;\n};\nuniform mat4 "
        "ModelViewProjectionMatrix;\nvoid main()\n{\n\tgl_Position = ModelViewProjectionMatrix * "
        "vec4(vertex + pos, 0.0, 1.0);\n}\n";
    const char* fragment = "uniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n";
    const char* texts[2] = {vertex, fragment};
    const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    DravelShader* s = d_shader_create(nullptr, 0, texts, stages, 2, "glyphs");
    const DravelAttributeType types[1] = {DravelAttributeType::float32};
    const uint32_t components[1] = {2};
    // Two floats per vertex, 8 vertices and 12 references. One quad from 0 to 0.4 on each axis
    // serves every glyph.
    DravelBuffer* b = d_buffer_create(8, types, components, 1, 12);
    DravelSection* vertices = d_buffer_section_allocate(b, DravelPoolKind::vertices, 4);
    DravelSection* glyph = d_buffer_section_allocate(b, DravelPoolKind::references, 6);
    const float quad[8] = {0, 0, 0.4f, 0, 0.4f, 0.4f, 0, 0.4f};
    d_buffer_vertex_set(b, vertices, quad, 0, 4);
    const uint32_t refs[6] = {0, 1, 2, 0, 2, 3};
    d_buffer_reference_set(b, glyph, vertices, refs, 6);
    DTestFlatStack flat;
    d_shader_set(s);
    d_shader_vec4_set(s, d_shader_uniform_location(s, "color"), 1, 1, 0, 1);
    // The same reference section twice; only the slice differs between the two draws.
    DravelSection* sections[2] = {glyph, glyph};
    // Each slice is pos as two floats plus two of padding. (-0.8, -0.8) moves the quad to
    // -0.8..-0.4 and (0.3, 0.3) moves it to 0.3..0.7.
    const float slices[8] = {-0.8f, -0.8f, 0, 0, 0.3f, 0.3f, 0, 0}; // 16 bytes a slice
    d_test_clear(0, 0, 0);
    d_buffer_draw_list(b, sections, slices, 2);
    std::vector<uint8_t> p = d_test_pixels();
    EXPECT_TRUE(pixel_is(p, 12, 12, 255, 255, 0)); // around (-0.6, -0.6)
    EXPECT_TRUE(pixel_is(p, 48, 48, 255, 255, 0)); // around (0.5, 0.5)
    // The window's centre lies between the two moved quads, so it stays black.
    EXPECT_TRUE(pixel_is(p, 32, 32, 0, 0, 0));
    d_shader_set(nullptr);
    d_buffer_free(b);
}

} // namespace

// Fonts in a GL context: the five built-in fonts as the start-up loads
// them (buffer, sections and glyph records against their tables), .pff
// files of the working directory joining the list, and glyph triangles
// drawn with the colour primitive shader covering the pixels of the letter.
#include "tests/ui/w_test_font.h"
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The font's triangle indices as the buffer stores them.
std::vector<uint32_t> stored_indices(const DravelBuffer* b)
{
    std::vector<uint32_t> out(b->references.capacity);
    uint64_t at = uint64_t(b->stride) * b->vertices.capacity;
    if (b->gl_buffer == 0) {
        memcpy(out.data(), b->client + at, 4 * out.size());
        return out;
    }
    typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
    auto get = reinterpret_cast<GetBufferSubData>(d_test_lookup("glGetBufferSubData"));
    d_gl.bind_buffer(GL_ARRAY_BUFFER, b->gl_buffer);
    get(GL_ARRAY_BUFFER, GLintptr(at), GLsizeiptr(4 * out.size()), out.data());
    d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
    return out;
}

TEST(FontDraw, BuiltinFontsAsStartUpLoadsThem)
{
    W_TEST_REQUIRE_UI();
    // The test's working directory holds no .pff file.
    ASSERT_EQ(wenlow_font_count, 5u);
    EXPECT_EQ(wenlow_font_default, 0u);
    for (uint32_t f = 0; f < 5; f++) {
        SCOPED_TRACE(w_test_builtins[f].name);
        const WenlowFont& font = wenlow_fonts[f];
        EXPECT_STREQ(font.name, w_test_builtins[f].name);
        WFontImage image;
        WFontBytes bytes = w_test_builtins[f].bytes();
        ASSERT_EQ(w_font_image_parse(bytes.data, bytes.size, &image), WFontError::none);
        const DravelBuffer* b = font.buffer;
        ASSERT_NE(b, nullptr);
        // One vertex section over every vertex; the glyphs' reference
        // sections back to back in glyph order over every index.
        ASSERT_NE(b->vertices.first, nullptr);
        EXPECT_EQ(b->vertices.first, b->vertices.last);
        EXPECT_EQ(b->vertices.first->start, 0u);
        EXPECT_EQ(b->vertices.first->length, image.vertex_count);
        EXPECT_EQ(b->references.capacity, image.index_count);
        EXPECT_EQ(b->references.used, image.index_count);
        std::vector<const DravelSection*> sections;
        for (const DravelSection* s = b->references.first; s != nullptr; s = s->next)
            sections.push_back(s);
        ASSERT_EQ(sections.size(), image.glyph_count);
        std::vector<uint32_t> stored = stored_indices(b);
        uint32_t start = 0;
        for (uint32_t g = 0; g < image.glyph_count; g++) {
            EXPECT_EQ(sections[g]->start, start);
            EXPECT_EQ(sections[g]->length, w_font_u32(image.counts + 4 * g));
            EXPECT_EQ(sections[g]->linked, b->vertices.first);
            start += sections[g]->length;
        }
        ASSERT_EQ(start, image.index_count);
        for (uint32_t i = 0; i < image.index_count; i++) {
            ASSERT_LT(stored[i], b->vertices.first->length) << "index " << i;
            ASSERT_EQ(stored[i], w_font_u32(image.indices + 4 * i)) << "index " << i;
        }
        // Every character holds a copy of its glyph's record, built-in
        // advance: the largest of 0 and the eight band values.
        ASSERT_EQ(font.character_count, image.character_count);
        for (uint32_t i = 0; i < image.character_count; i++) {
            uint32_t code_point = w_font_u32(image.map + 8 * i);
            uint32_t g = w_font_u32(image.map + 8 * i + 4);
            const WenlowGlyph& glyph = font.glyphs[i];
            ASSERT_EQ(glyph.section, sections[g]) << code_point;
            float advance = 0.0f;
            for (int k = 0; k < 8; k++) {
                EXPECT_EQ(glyph.bands[k], w_font_f32(image.bands + 32 * g + 4 * k));
                advance = std::max(advance, glyph.bands[k]);
            }
            EXPECT_EQ(glyph.advance, advance) << code_point;
            EXPECT_EQ(wenlow_font_glyph_find(&font, code_point),
                      code_point >= 33 ? &glyph : nullptr)
                << code_point;
        }
    }
}

TEST(FontDraw, PffFilesOfTheWorkingDirectoryJoinTheList)
{
    W_TEST_REQUIRE_UI();
    char home[1024];
    ASSERT_NE(getcwd(home, sizeof(home)), nullptr);
    std::string folder = std::string(home) + "/fonts_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // In name order: a folder and a damaged file that do not load, x.pff.old
    // (".pff" inside the name, and bytes after its last table, which are
    // not read), then twelve more: 18 fonts need a second growth of the
    // list. z.pf does not match.
    std::vector<uint8_t> small = w_test_font_image(w_test_font_small("small"));
    std::vector<uint8_t> tailed = small;
    tailed.insert(tailed.end(), 13, 0xFF);
    ASSERT_EQ(mkdir("a_folder.pff", 0700), 0);
    ASSERT_TRUE(w_test_file_write("bad.pff", std::vector<uint8_t>(small.begin(), small.end() - 4)));
    ASSERT_TRUE(w_test_file_write("x.pff.old", tailed));
    for (int i = 0; i < 12; i++) {
        char name[16];
        snprintf(name, sizeof(name), "y%02d", i);
        ASSERT_TRUE(w_test_file_write(std::string(name) + ".pff",
                                      w_test_font_image(w_test_font_small(name))));
    }
    ASSERT_TRUE(w_test_file_write("z.pf", small));

    w_font_list_free();
    testing::internal::CaptureStdout();
    wenlow_font_list_init();
    std::string out = testing::internal::GetCapturedStdout();
    // Only the damaged file is reported; the folder is no file to open.
    EXPECT_EQ(out.find("a_folder.pff"), std::string::npos) << out;
    EXPECT_NE(out.find("bad.pff"), std::string::npos) << out;
    EXPECT_EQ(out.find("x.pff.old"), std::string::npos) << out;
    ASSERT_EQ(wenlow_font_count, 18u);
    for (uint32_t f = 0; f < 5; f++)
        EXPECT_STREQ(wenlow_fonts[f].name, w_test_builtins[f].name);
    EXPECT_STREQ(wenlow_fonts[5].name, "small");
    for (uint32_t i = 0; i < 12; i++) {
        char name[16];
        snprintf(name, sizeof(name), "y%02u", i);
        EXPECT_STREQ(wenlow_fonts[6 + i].name, name);
    }

    // A .pff glyph advances by its largest right extent: not the first left
    // extent of B (3), not 0 for the empty glyph whose extents are negative.
    const WenlowFont& font = wenlow_fonts[5];
    const WenlowGlyph* a = wenlow_font_glyph_find(&font, 'A');
    const WenlowGlyph* bee = wenlow_font_glyph_find(&font, 'B');
    const WenlowGlyph* c = wenlow_font_glyph_find(&font, 'C');
    const WenlowGlyph* small_a = wenlow_font_glyph_find(&font, 'a');
    ASSERT_TRUE(a != nullptr && bee != nullptr && c != nullptr && small_a != nullptr);
    EXPECT_EQ(wenlow_font_glyph_find(&font, 'D'), nullptr);
    EXPECT_EQ(a->section->length, 6u);
    EXPECT_EQ(c->section, a->section);
    EXPECT_EQ(bee->section->length, 3u);
    EXPECT_EQ(small_a->section->length, 0u);
    EXPECT_FLOAT_EQ(a->advance, 0.9f);
    EXPECT_FLOAT_EQ(bee->advance, 0.5f);
    EXPECT_FLOAT_EQ(small_a->advance, -0.25f);
    std::vector<uint32_t> stored = stored_indices(font.buffer);
    const uint32_t expected[9] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    ASSERT_EQ(stored.size(), 9u);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(stored[i], expected[i]);

    // Back to the list as start-up left it, in the test's own directory.
    w_font_list_free();
    ASSERT_EQ(chdir(home), 0);
    wenlow_font_list_init();
    EXPECT_EQ(wenlow_font_count, 5u);
}

// One glyph of a font at (x, y) in pointer space, font units scaled by s.
struct Placed {
    const WenlowGlyph* glyph;
    float x, y, s;
};

void glyph_draw(const WenlowFont& font, const Placed& p)
{
    d_matrix_push(d_current_matrix_stack);
    d_matrix_translate(d_current_matrix_stack, p.x, p.y, 0.0f);
    d_matrix_scale(d_current_matrix_stack, p.s, p.s, 1.0f);
    d_buffer_draw(font.buffer, p.glyph->section, GL_TRIANGLES, p.glyph->section->length);
    d_matrix_pop(d_current_matrix_stack);
}

// Lays a line of text out by the advances, 0.12 apart.
std::vector<Placed> line_layout(const WenlowFont& font, const char32_t* text, float x, float y,
                                float s)
{
    std::vector<Placed> line;
    for (const char32_t* c = text; *c != 0; c++) {
        const WenlowGlyph* g = wenlow_font_glyph_find(&font, uint32_t(*c));
        if (g != nullptr)
            line.push_back({g, x, y, s});
        x += ((g != nullptr ? g->advance : 0.3f) + 0.12f) * s;
    }
    return line;
}

bool inside_any(const std::vector<float>& tri, float u, float v)
{
    for (size_t i = 0; i + 5 < tri.size(); i += 6) {
        float d[3];
        for (int k = 0; k < 3; k++) {
            const float* a = &tri[i + 2 * k];
            const float* b = &tri[i + 2 * ((k + 1) % 3)];
            d[k] = (b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0]);
        }
        if ((d[0] >= 0 && d[1] >= 0 && d[2] >= 0) || (d[0] <= 0 && d[1] <= 0 && d[2] <= 0))
            return true;
    }
    return false;
}

TEST(FontDraw, GlyphTrianglesCoverTheLetter)
{
    W_TEST_REQUIRE_UI();
    ASSERT_GE(wenlow_font_count, 5u);
    WTestStack stack;
    const float s = 0.42f, base = -0.52f;
    std::vector<Placed> big = line_layout(wenlow_fonts[0], U"Hog", -0.9f, base, s);
    ASSERT_EQ(big.size(), 3u);
    // A small line of each built-in font above, to look at.
    const char32_t* samples[5] = {U"eurasia Agx&\u20AC\u2122", U"verdana \u0141\u00F3d\u017A",
                                  U"times \u03A9\u03BC\u03AD\u03B3\u03B1 \u0416\u0438",
                                  U"impact BOLD", U"arial \u2190\u2191\u2192 \u0398"};
    std::vector<std::vector<Placed>> rows;
    for (uint32_t f = 0; f < 5; f++)
        rows.push_back(line_layout(wenlow_fonts[f], samples[f], -0.95f, 0.62f - 0.13f * f, 0.075f));
    std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* input) {
        if (input->mode != KestrunInputMode::draw)
            return;
        d_shader_set(d_primitive_color_shader);
        d_shader_vec4_set(nullptr, d_shader_uniform_location(nullptr, "color"), 1.0f, 0.9f, 0.6f,
                          1.0f);
        for (const Placed& g : big)
            glyph_draw(wenlow_fonts[0], g);
        for (uint32_t f = 0; f < 5; f++) {
            for (const Placed& g : rows[f])
                glyph_draw(wenlow_fonts[f], g);
        }
        d_shader_set(nullptr);
    });
    ASSERT_TRUE(w_test_png_write("font_glyphs.png", p));

    WFontImage eurasia;
    ASSERT_EQ(
        w_font_image_parse(w_font_eurasia_bytes().data, w_font_eurasia_bytes().size, &eurasia),
        WFontError::none);
    // Each big glyph lights exactly the pixels whose centres its triangles
    // cover (up to the odd pixel centre on an edge).
    const char32_t text[3] = {U'H', U'o', U'g'};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(int(i));
        std::vector<float> tri = w_test_glyph_triangles(eurasia, w_test_glyph_of(eurasia, text[i]));
        const float* b = big[i].glyph->bands;
        float left = std::min({b[0], b[2], b[4], b[6]}), right = std::max({b[1], b[3], b[5], b[7]});
        int x0 = w_test_column(big[i].x + left * s) - 1,
            x1 = w_test_column(big[i].x + right * s) + 2;
        int y0 = w_test_row(base - 0.5f * s), y1 = w_test_row(base + 1.5f * s);
        uint32_t inside = 0, lit_inside = 0, lit_outside = 0;
        float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                float px = -1.0f + (x + 0.5f) * 2.0f / W_TEST_WIDTH;
                float py = -a + (y + 0.5f) * 2.0f * a / W_TEST_HEIGHT;
                bool in = inside_any(tri, (px - big[i].x) / s, (py - base) / s);
                bool lit = w_test_region(p, x, y, x + 1, y + 1).lit == 1;
                inside += in ? 1 : 0;
                lit_inside += (in && lit) ? 1 : 0;
                lit_outside += (!in && lit) ? 1 : 0;
            }
        }
        EXPECT_GT(inside, 300u);
        EXPECT_GE(lit_inside, inside * 98 / 100);
        EXPECT_LE(lit_outside, inside / 50);
    }
    // The counter of the o is open; the g reaches below the baseline, the
    // H does not.
    const WenlowGlyph* o = big[1].glyph;
    float middle = big[1].x + 0.5f * (o->bands[4] + o->bands[5]) * s;
    EXPECT_EQ(
        w_test_region_at(p, middle - 0.03f, base + 0.4f * s, middle + 0.03f, base + 0.6f * s).lit,
        0u);
    EXPECT_GT(w_test_region_at(p, big[2].x, base - 0.4f * s, big[2].x + s, base).lit, 20u);
    EXPECT_EQ(w_test_region_at(p, big[0].x, base - 0.4f * s, big[0].x + s, base - 0.02f).lit, 0u);
    // Each sample line lights pixels in its own row.
    for (uint32_t f = 0; f < 5; f++) {
        float y = 0.62f - 0.13f * f;
        EXPECT_GT(w_test_region_at(p, -0.95f, y, 0.95f, y + 0.075f).lit, 100u) << f;
    }
}

} // namespace

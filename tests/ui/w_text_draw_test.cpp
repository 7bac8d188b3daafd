// Text on screen: the "color font" shader drawing the built-in fonts,
// glyphs sent in batches of 1024, glyphs without triangles kept out of a
// batch, the alignments of a wrapped block, and the caret inverting what
// lies under it.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Columns of a pixel row band that hold any lit pixel: first and last.
struct Extent {
    int first = -1;
    int last = -1;
};
Extent lit_columns(const std::vector<uint8_t>& p, int y0, int y1)
{
    Extent e;
    for (int x = 0; x < W_TEST_WIDTH; x++) {
        if (w_test_region(p, x, y0, x + 1, y1).lit == 0)
            continue;
        if (e.first < 0)
            e.first = x;
        e.last = x;
    }
    return e;
}

TEST(TextDraw, BuiltinFontsDrawTheirGlyphs)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    const char* samples[5] = {"eurasia Agx&\xE2\x82\xAC", "verdana \xC5\x81\xC3\xB3" "d\xC5\xBA",
                              "times \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1",
                              "impact BOLD 123", "arial \xE2\x86\x90\xE2\x86\x91 \xCE\x98"};
    ASSERT_GE(wenlow_font_count, 5u);
    float widths[5] = {};
    std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* input) {
        if (input->mode != KestrunInputMode::draw)
            return;
        for (uint32_t f = 0; f < 5; f++)
            widths[f] = wenlow_text_line_draw(&wenlow_fonts[f], -0.95f, 0.55f - 0.27f * f, 0.07f,
                                              0.0f, 0.0f, samples[f], 1, 1, 1, 1, 0xFFFFFFFF);
    });
    w_test_png_write("text_fonts.png", p);
    for (uint32_t f = 0; f < 5; f++) {
        SCOPED_TRACE(wenlow_fonts[f].name);
        float y = 0.55f - 0.27f * f;
        // The x-height band of the line is lit where the line runs and
        // dark beyond its measured width.
        WTestRegion line = w_test_region_at(p, -0.95f, y, -0.95f + widths[f], y + 0.07f);
        WTestRegion after = w_test_region_at(p, -0.9f + widths[f], y, 1.0f, y + 0.07f);
        EXPECT_GT(line.lit, line.pixels / 8);
        EXPECT_LT(line.lit, line.pixels);
        EXPECT_EQ(after.lit, 0u);
        uint32_t position = 0xFFFFFFFF;
        EXPECT_FLOAT_EQ(widths[f], wenlow_text_line_length(&wenlow_fonts[f], 0.07f, 0.0f, 0.0f,
                                                           samples[f], &position, 10000000.0f));
    }
}

TEST(TextDraw, GlyphsGoInBatchesOf1024)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    std::string many(2500, 'A');
    w_text_batch_log = {};
    w_test_frame([&](KestrunInputState* input) {
        if (input->mode == KestrunInputMode::draw)
            wenlow_text_line_draw(nullptr, -1, 0, 0.0005f, 0, 0, many.c_str(), 1, 1, 1, 1,
                                  0xFFFFFFFF);
    });
    ASSERT_EQ(w_text_batch_log.count, 3u);
    EXPECT_EQ(w_text_batch_log.sizes[0], 1024u);
    EXPECT_EQ(w_text_batch_log.sizes[1], 1024u);
    EXPECT_EQ(w_text_batch_log.sizes[2], 452u);
    // Spaces and a byte limit leave their glyphs out.
    w_text_batch_log = {};
    w_test_frame([&](KestrunInputState* input) {
        if (input->mode == KestrunInputMode::draw)
            wenlow_text_line_draw(nullptr, -1, 0, 0.01f, 0, 0, "A B C D", 1, 1, 1, 1, 5);
    });
    ASSERT_EQ(w_text_batch_log.count, 1u);
    EXPECT_EQ(w_text_batch_log.sizes[0], 3u);
}

TEST(TextDraw, GlyphWithoutTrianglesStaysOutOfTheBatch)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    WenlowFont font = wenlow_fonts[0];
    const WenlowGlyph* a = wenlow_font_glyph_find(&font, 'a');
    ASSERT_NE(a, nullptr);
    // A copy of the glyph table in which 'a' has no section.
    std::vector<WenlowGlyph> glyphs(font.glyphs, font.glyphs + font.character_count);
    glyphs[size_t(a - font.glyphs)].section = nullptr;
    font.glyphs = glyphs.data();
    w_text_batch_log = {};
    std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* input) {
        if (input->mode == KestrunInputMode::draw)
            wenlow_text_line_draw(&font, -0.5f, 0, 0.2f, 0, 0, "bab", 1, 1, 1, 1, 0xFFFFFFFF);
    });
    ASSERT_EQ(w_text_batch_log.count, 1u);
    EXPECT_EQ(w_text_batch_log.sizes[0], 2u);
    // The glyph still takes its place: the second b stands where it would.
    uint32_t position = 0xFFFFFFFF;
    float width = wenlow_text_line_length(&font, 0.2f, 0, 0, "bab", &position, 10000000.0f);
    WTestRegion last = w_test_region_at(p, -0.5f + width - 0.1f, 0.0f, -0.5f + width, 0.2f);
    EXPECT_GT(last.lit, 0u);
}

TEST(TextDraw, BlockAlignments)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    // Two lines in a block 1.2 wide at x -0.6: each line's lit columns
    // tell where the alignment put it.
    const char* text = "one two three four five six seven eight nine";
    const WenlowTextSpan span = {0, nullptr, 1, 1, 1, 1, 0.06f, 0.0f};
    const float left = -0.6f, width = 1.2f;
    struct Case {
        uint32_t alignment;
        const char* name;
    };
    const Case cases[] = {{0, "left"}, {2, "centred"}, {3, "justified"}, {7, "right"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t reached = 0;
        std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* input) {
            if (input->mode == KestrunInputMode::draw)
                reached = wenlow_text_block_draw(left, 0.5f, width, 10.0f, 2.0f, c.alignment,
                                                 text, 1, &span);
        });
        w_test_png_write(std::string("text_block_") + c.name + ".png", p);
        EXPECT_EQ(reached, uint32_t(strlen(text)));
        int x0 = w_test_column(left), x1 = w_test_column(left + width);
        // Baselines at 0.38 and 0.26; rows from the baseline up a letter high.
        Extent first = lit_columns(p, w_test_row(0.38f), w_test_row(0.42f));
        Extent last = lit_columns(p, w_test_row(0.26f), w_test_row(0.30f));
        EXPECT_EQ(w_test_region_at(p, -1.0f, 0.1f, 1.0f, 0.2f).lit, 0u);
        ASSERT_GE(first.first, 0);
        ASSERT_GE(last.first, 0);
        switch (c.alignment) {
        case 0:
            EXPECT_LE(first.first - x0, 3);
            EXPECT_GT(x1 - first.last, 3);
            break;
        case 2:
            EXPECT_LE(std::abs((first.first - x0) - (x1 - first.last)), 4);
            break;
        case 3:
            // A full line reaches both sides; the last line stays left.
            EXPECT_LE(first.first - x0, 3);
            EXPECT_LE(x1 - first.last, 4);
            EXPECT_LE(last.first - x0, 3);
            EXPECT_GT(x1 - last.last, 8);
            break;
        default:
            EXPECT_LE(x1 - first.last, 4);
            EXPECT_GT(first.first - x0, 3);
            break;
        }
    }
}

TEST(TextDraw, CaretInvertsUnderIt)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    uint32_t scroll = 0;
    std::vector<uint8_t> p = w_test_frame_pixels(
        [&](KestrunInputState* input) {
            if (input->mode == KestrunInputMode::draw)
                wenlow_text_edit_cursor_draw(input, -0.5f, 0.0f, 0.1f, 0.2f, 1.0f, "abc", &scroll,
                                             0, 0, 3);
        },
        0.2f, 0.4f, 0.6f);
    // A caret at the field's start, 0.2 sizes wide, from below the baseline
    // to above the capitals: the old colour turned over once.
    WTestRegion caret = w_test_region_at(p, -0.505f, 0.0f, -0.495f, 0.1f);
    EXPECT_NEAR(caret.mean[0], 255 * 0.8, 3);
    EXPECT_NEAR(caret.mean[1], 255 * 0.6, 3);
    EXPECT_NEAR(caret.mean[2], 255 * 0.4, 3);
    WTestRegion beside = w_test_region_at(p, -0.4f, 0.0f, -0.3f, 0.1f);
    EXPECT_NEAR(beside.mean[0], 255 * 0.2, 3);
}

} // namespace

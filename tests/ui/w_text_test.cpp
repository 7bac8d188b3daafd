// Text layout on a synthetic font whose glyphs are bands only: the pen
// advance with band kerning and spaces, measuring with and without limits,
// line breaking, wrapped blocks (a block narrower than one glyph must end),
// replacing ranges, UTF-8 stepping and the pointer as a cursor.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// 'A' leans out at the bottom, 'V' at the top, so "AV" kerns by the band
// where the two come nearest; 'W' is wide; 'e' (U+00E9) is a two-byte
// character. 'g' and 'j' meet only below the baseline: j's hook reaches
// left under the g, while above it j keeps clear. Bands are (left, right)
// from the top band down; the last lies below the baseline.
struct SyntheticFont {
    WenlowFont font = {};
    WenlowGlyph glyphs[6] = {};
    SyntheticFont()
    {
        const float a[8] = {0.4f, 0.6f, 0.3f, 0.7f, 0.1f, 0.9f, 0.0f, 0.0f};
        const float v[8] = {0.0f, 1.0f, 0.15f, 0.85f, 0.3f, 0.7f, 0.0f, 0.0f};
        const float w[8] = {0.0f, 3.0f, 0.0f, 3.0f, 0.0f, 3.0f, 0.0f, 0.0f};
        const float e[8] = {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f};
        const float g[8] = {0.0f, 0.6f, 0.0f, 0.6f, 0.0f, 0.6f, 0.0f, 0.6f};
        const float j[8] = {0.2f, 0.5f, 0.2f, 0.5f, 0.2f, 0.5f, -0.3f, 0.4f};
        const float* bands[6] = {a, v, w, g, j, e};
        for (int k = 0; k < 6; k++) {
            memcpy(glyphs[k].bands, bands[k], sizeof(glyphs[k].bands));
            float advance = 0.0f;
            for (float b : glyphs[k].bands)
                advance = b > advance ? b : advance;
            glyphs[k].advance = advance;
        }
        // Characters in code point order: A, V, W, g, j, U+00E9.
        const uint32_t map[12] = {'A', 0, 'V', 1, 'W', 2, 'g', 3, 'j', 4, 0xE9, 5};
        font.glyphs = glyphs;
        font.character_count = 6;
        wenlow_font_ranges_build(&font, map, 6);
    }
    ~SyntheticFont() { c_mem_free(font.ranges, __FILE__, __LINE__); }
};

float length(const WenlowFont* f, const char* text, float size = 1.0f, float spacing = 0.0f,
             float extra = 0.0f)
{
    uint32_t position = 0xFFFFFFFF;
    return wenlow_text_line_length(f, size, spacing, extra, text, &position, 10000000.0f);
}

TEST(TextMeasure, PenAdvanceTable)
{
    SyntheticFont s;
    struct Case {
        const char* name;
        const char* text;
        float size, spacing, extra;
        float width;
    };
    const Case cases[] = {
        // V moves in until its nearest band touches: max(0.6, 0.55, 0.6, 0).
        {"AV kerns by the nearest band", "AV", 1, 0, 0, 0.6f + 1.0f},
        {"VA kerns as well", "VA", 1, 0, 0, 0.6f + 0.9f},
        // Above the baseline j could move in to 0.4; its hook, 0.3 left of
        // its origin, must clear g's descender, which reaches 0.6.
        {"gj kerns by the band below the baseline", "gj", 1, 0, 0, 0.9f + 0.5f},
        {"jg keeps clear above it", "jg", 1, 0, 0, 0.5f + 0.6f},
        {"spacing pushes the second glyph", "AV", 1, 0.2f, 0, 0.8f + 1.0f},
        {"a space is one unit plus spacing after the advance", "A V", 1, 0.1f, 0,
         0.9f + 1.0f + 0.1f + 0.1f + 1.0f},
        {"space extra counts in caller units", "A V", 2, 0, 0.5f, 2 * (0.9f + 1.25f + 1.0f)},
        {"a missing glyph is a space", "AxV", 1, 0, 0, 0.9f + 1.0f + 1.0f},
        {"a control character is a space", "A\tV", 1, 0, 0, 0.9f + 1.0f + 1.0f},
        {"two-byte character", "A\xC3\xA9", 1, 0, 0, 0.9f + 0.5f},
        {"size scales everything", "AV", 0.5f, 0, 0, 0.5f * 1.6f},
        {"empty text", "", 1, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(length(&s.font, c.text, c.size, c.spacing, c.extra), c.width, 1e-5f);
    }
}

TEST(TextMeasure, WidthLimitStopsAtTheNearestBoundary)
{
    SyntheticFont s;
    // "WWW": origins 0, 3 and 6, each W 3 wide. A glyph is taken while the
    // point halfway along its step stays within the limit.
    struct Case {
        float limit;
        uint32_t position;
        float width;
    };
    const Case cases[] = {
        {1.49f, 1, 0.0f}, // before the second W: 0 + 3/2 > 1.49
        {1.51f, 2, 3.0f}, // after it: the width is the last origin taken
        {4.49f, 2, 3.0f},
        {4.51f, 3, 9.0f}, // the text ends first: its whole width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        uint32_t position = 0xFFFFFFFF;
        float w = wenlow_text_line_length(&s.font, 1, 0, 0, "WWW", &position, c.limit);
        EXPECT_EQ(position, c.position);
        EXPECT_NEAR(w, c.width, 1e-5f);
    }
    // A byte limit measures the whole of what it takes.
    uint32_t position = 1;
    EXPECT_NEAR(wenlow_text_line_length(&s.font, 1, 0, 0, "WWW", &position, 10000000.0f), 3.0f,
                1e-5f);
    EXPECT_EQ(position, 1u);
}

TEST(TextMeasure, FitBreaksAtSpacesOrCutsWords)
{
    SyntheticFont s;
    struct Case {
        const char* name;
        const char* text;
        float width;
        uint32_t end;
        uint32_t spaces_before;
        uint32_t result;
        float out_width;
        uint32_t spaces_after;
    };
    const Case cases[] = {
        {"breaks at the last space", "WW WW", 8.0f, 0xFFFFFFFF, 0, 2, 6.0f, 1},
        // The width of a cut word is the pen: the origin of its last glyph.
        {"cuts a word without spaces", "WWWW", 7.0f, 0xFFFFFFFF, 0, 2, 3.0f, 0},
        {"breaks before the span after an earlier span's space", "WWWW", 5.0f, 0xFFFFFFFF, 1, 0,
         0.0f, 1},
        {"all fits", "WW", 10.0f, 0xFFFFFFFF, 0, 2, 6.0f, 0},
        {"byte end stops the walk", "WWWW", 100.0f, 1, 0, 1, 3.0f, 0},
        {"ends on a space", "W ", 100.0f, 0xFFFFFFFF, 0, 2, 3.0f + 1.0f + 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out = -1.0f;
        uint32_t spaces = c.spaces_before;
        uint32_t r = wenlow_text_line_fit(&s.font, &out, &spaces, 1, 0, c.text, c.width, c.end);
        EXPECT_EQ(r, c.result);
        EXPECT_NEAR(out, c.out_width, 1e-5f);
        EXPECT_EQ(spaces, c.spaces_after);
    }
}

TEST(TextBlock, NarrowBlockTakesACharacterPerLineAndEnds)
{
    SyntheticFont s;
    const WenlowTextSpan span = {0, &s.font, 1, 1, 1, 1, 0.05f, 0.0f};
    // Narrower than one glyph: each line still takes a character.
    const char* text = "WW W\xC3\xA9W";
    float out[2];
    EXPECT_FALSE(wenlow_text_block_size(out, 0, 0, 1.0f / 320.0f, 100.0f, 1.0f, text, 1, &span,
                                        0xFFFFFFFF));
    // Five characters that are not spaces: five lines of 0.05.
    EXPECT_NEAR(out[1], -0.25f, 1e-5f);
    // Drawing needs no context to end: without a shader it draws nothing.
    EXPECT_EQ(wenlow_text_block_size(out, 0, 0, 1.0f / 320.0f, 100.0f, 1.0f, text, 1, &span, 3),
              true);
}

TEST(TextBlock, LinesWrapAtSpacesAndStopAtTheHeight)
{
    SyntheticFont s;
    const WenlowTextSpan span = {0, &s.font, 1, 1, 1, 1, 1.0f, 0.0f};
    const char* text = "WW WW WW";
    float out[2];
    // Width 7: "WW" per line (6 wide), three lines of line factor 2.
    wenlow_text_block_size(out, 10, 20, 7.0f, 100.0f, 2.0f, text, 1, &span, 0xFFFFFFFF);
    EXPECT_NEAR(out[1], 20.0f - 6.0f, 1e-5f);
    // The position 4 lies on the second line, one W in.
    EXPECT_TRUE(wenlow_text_block_size(out, 10, 20, 7.0f, 100.0f, 2.0f, text, 1, &span, 4));
    EXPECT_NEAR(out[0], 13.0f, 1e-5f);
    EXPECT_NEAR(out[1], 16.0f, 1e-5f);
    // Room for two lines only: the third is never laid out.
    wenlow_text_block_size(out, 0, 0, 7.0f, 4.5f, 2.0f, text, 1, &span, 0xFFFFFFFF);
    EXPECT_NEAR(out[1], -4.0f, 1e-5f);
    // An empty text.
    EXPECT_FALSE(wenlow_text_block_size(out, 3, 4, 7.0f, 100.0f, 2.0f, "", 1, &span, 0));
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
}

TEST(TextEdit, ReplaceTable)
{
    struct Case {
        const char* name;
        const char* before;
        uint32_t capacity, start, end;
        const char* insert;
        bool ok;
        const char* after;
    };
    const Case cases[] = {
        {"grow", "abcdef", 20, 2, 3, "XYZ", true, "abXYZdef"},
        {"shrink", "abcdef", 20, 1, 5, "-", true, "a-f"},
        {"ends swapped", "abcdef", 20, 5, 2, "", true, "abf"},
        {"fills the capacity", "abc", 5, 3, 3, "de", true, "abcde"},
        {"one byte over changes nothing", "abc", 5, 3, 3, "def", false, "abc"},
        {"range beyond the text ends at it", "abc", 10, 2, 40, "Z", true, "abZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        strcpy(buffer, c.before);
        EXPECT_EQ(wenlow_text_replace(buffer, c.capacity, c.start, c.end, c.insert), c.ok);
        EXPECT_STREQ(buffer, c.after);
    }
}

TEST(TextEdit, CharacterSteps)
{
    // a, e-acute (2 bytes), a three-byte euro sign, b
    const char* text = "a\xC3\xA9\xE2\x82\xAC" "b";
    const uint32_t starts[] = {0, 1, 3, 6, 7};
    for (int i = 0; i + 1 < 5; i++) {
        EXPECT_EQ(w_text_next(text, starts[i]), starts[i + 1]);
        EXPECT_EQ(w_text_previous(text, starts[i + 1]), starts[i]);
    }
    EXPECT_EQ(w_text_next(text, 7), 7u);
    EXPECT_EQ(w_text_previous(text, 0), 0u);
}

TEST(TextEdit, PointerPlacesCursorAndScrollStepsByCharacters)
{
    SyntheticFont s;
    // The pointer helpers measure in the default font: make ours the list.
    WenlowFont* saved_fonts = wenlow_fonts;
    uint32_t saved_count = wenlow_font_count;
    wenlow_fonts = &s.font;
    wenlow_font_count = 1;
    const char* text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"; // four two-byte glyphs, 0.5 wide
    uint32_t scroll = 0, cursor = 99, selection = 99;
    // Origins 0, 0.5, 1 and 1.5. The pointer's x less one size is the limit:
    // at 1.3 the walk takes the second character (0.25 <= 0.3) and stops
    // before the third (0.75 > 0.3).
    wenlow_text_edit_cursor_from_pointer(1, 0, 10, text, &scroll, &cursor, &selection, true,
                                         false, 1.3f);
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(selection, 4u);
    // A drag moves the selection end only.
    wenlow_text_edit_cursor_from_pointer(1, 0, 10, text, &scroll, &cursor, &selection, true,
                                         true, 1.9f);
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(selection, 6u);
    // Released: nothing.
    wenlow_text_edit_cursor_from_pointer(1, 0, 10, text, &scroll, &cursor, &selection, false,
                                         true, 0.0f);
    EXPECT_EQ(selection, 6u);
    // A field that shows two characters scrolls towards a selection end
    // beyond them a whole character per call, never into the middle of one.
    wenlow_text_edit_cursor_from_pointer(1, 0, 1.6f, text, &scroll, &cursor, &selection, true,
                                         true, 2.6f);
    EXPECT_EQ(selection, 8u);
    EXPECT_EQ(scroll, 2u);
    wenlow_text_edit_cursor_from_pointer(1, 0, 1.6f, text, &scroll, &cursor, &selection, true,
                                         true, 2.6f);
    EXPECT_EQ(scroll, 4u);
    // Back to the start: one character per call the other way.
    wenlow_text_edit_cursor_from_pointer(1, 0, 1.6f, text, &scroll, &cursor, &selection, true,
                                         true, -5.0f);
    EXPECT_EQ(selection, 4u);
    EXPECT_EQ(scroll, 4u);
    selection = 0;
    uint32_t visible = 4;
    char caret_text[9];
    strcpy(caret_text, text);
    (void)caret_text;
    (void)visible;
    wenlow_fonts = saved_fonts;
    wenlow_font_count = saved_count;
}

} // namespace

// Panel backgrounds and the registry's overlay on screen: the reveal and
// the shadow by fade, hit triangles only once panels have mostly appeared,
// panels added after the first draw, highlight points that light their own
// surface, the stick's marker and a ripple, the caller's matrix stack back
// after the overlay, and a picture of panels with text and a tooltip.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

int ids[8]; // addresses serve as ids

// Pixels of a region (pointer space) farther than tolerance from a colour
// in any channel.
uint32_t differing(const std::vector<uint8_t>& p, float x0, float y0, float x1, float y1,
                   const uint8_t* colour, int tolerance = 12)
{
    uint32_t n = 0;
    for (int y = w_test_row(y0); y < w_test_row(y1); y++) {
        for (int x = w_test_column(x0); x < w_test_column(x1); x++) {
            const uint8_t* q = &p[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4];
            bool off = false;
            for (int c = 0; c < 3; c++)
                off = off || std::abs(int(q[c]) - int(colour[c])) > tolerance;
            n += off ? 1 : 0;
        }
    }
    return n;
}

uint32_t pixels_in(float x0, float y0, float x1, float y1)
{
    return uint32_t((w_test_column(x1) - w_test_column(x0)) * (w_test_row(y1) - w_test_row(y0)));
}

struct Background {
    WenlowBackground* b = wenlow_background_create();
    ~Background() { wenlow_background_free(b); }
    // A rectangle panel with its shadow.
    void panel(const void* id, float x, float y, float w, float h, float r, float g, float bl,
               float shadow = 0.1f)
    {
        wenlow_background_square_add(b, id, x, y, 0, w, h, r, g, bl, 1);
        const float outline[8] = {x, y, x, y + h, x + w, y + h, x + w, y};
        wenlow_background_shadow_add(b, outline, 4, shadow);
    }
};

std::vector<uint8_t> draw_frame(Background& bg, float fade, float grey = 0.5f)
{
    return w_test_frame_pixels(
        [&](KestrunInputState* input) {
            if (input->mode == KestrunInputMode::draw)
                wenlow_background_draw(input, bg.b, fade);
        },
        grey, grey, grey);
}

TEST(BackgroundDraw, FadeRevealsPanelsThenShadows)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    Background bg;
    bg.panel(&ids[0], -0.5f, -0.4f, 1.0f, 0.8f, 0.1f, 0.5f, 0.8f);
    std::vector<uint8_t> grey_frame = draw_frame(bg, 0.0f);
    const uint8_t* grey = &grey_frame[0];
    // The strip just right of the panel, where its shadow falls, and a
    // stretch of the window it never reaches.
    auto band = [](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.505f, -0.3f, 0.53f, 0.3f).mean[0];
    };
    auto away = [](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.8f, -0.3f, 0.95f, 0.3f).mean[0];
    };

    std::vector<uint8_t> nothing = draw_frame(bg, 0.0005f);
    EXPECT_EQ(differing(nothing, -1, -0.75f, 1, 0.75f, grey, 2), 0u);

    // Half faded: revealed from the origin out to about a quarter, no
    // shadow yet.
    std::vector<uint8_t> half = draw_frame(bg, 0.5f);
    w_test_png_write("background_fade_half.png", half);
    uint32_t middle = differing(half, -0.1f, -0.1f, 0.1f, 0.1f, grey);
    EXPECT_GT(middle, pixels_in(-0.1f, -0.1f, 0.1f, 0.1f) / 3);
    EXPECT_LT(middle, pixels_in(-0.1f, -0.1f, 0.1f, 0.1f));
    EXPECT_EQ(differing(half, 0.3f, -0.4f, 0.5f, 0.4f, grey), 0u);
    EXPECT_NEAR(band(half), away(half), 0.5);

    std::vector<uint8_t> full = draw_frame(bg, 1.0f);
    w_test_png_write("background_fade_full.png", full);
    EXPECT_EQ(differing(full, -0.49f, -0.39f, 0.49f, 0.39f, grey),
              pixels_in(-0.49f, -0.39f, 0.49f, 0.39f));
    EXPECT_LT(band(full), away(full) - 3.0);
    EXPECT_EQ(differing(full, 0.8f, -0.7f, 1.0f, 0.7f, grey, 2), 0u);
}

TEST(BackgroundDraw, PanelsTakeHitsAboveSevenTenths)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    Background bg;
    bg.panel(&ids[1], -0.3f, -0.3f, 0.6f, 0.6f, 0.2f, 0.2f, 0.2f);
    const float inside[2] = {0.1f, -0.05f}; // off the diagonal both triangles share
    const float corner[3] = {0.9f, 0.7f, 0.0f};
    for (float fade : {0.5f, 0.7f, 0.71f, 1.0f, 0.65f}) {
        SCOPED_TRACE(fade);
        w_test_frame([&](KestrunInputState* input) {
            if (input->mode != KestrunInputMode::draw)
                return;
            // Something else starts the frame's list.
            wenlow_element_add_point(input, &ids[7], corner, 0.01f);
            wenlow_background_draw(input, bg.b, fade);
        });
        EXPECT_EQ(wenlow_element_pick(inside, nullptr, WENLOW_LAYER_NONE),
                  fade > 0.7f ? &ids[1] : nullptr);
        EXPECT_EQ(wenlow_element_count, fade > 0.7f ? 3u : 1u);
    }
}

TEST(BackgroundDraw, AddsAfterTheFirstDrawShowNothing)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    Background bg;
    bg.panel(&ids[0], -0.8f, -0.3f, 0.6f, 0.6f, 0.9f, 0.2f, 0.1f);
    std::vector<uint8_t> first = draw_frame(bg, 1.0f, 0.0f);
    const uint8_t black[3] = {0, 0, 0};
    EXPECT_GT(differing(first, -0.7f, -0.2f, -0.3f, 0.2f, black), 0u);
    bg.panel(&ids[1], 0.2f, -0.3f, 0.6f, 0.6f, 0.9f, 0.9f, 0.9f);
    std::vector<uint8_t> second = draw_frame(bg, 1.0f, 0.0f);
    w_test_png_write("background_added_late.png", second);
    EXPECT_EQ(differing(second, 0.1f, -0.4f, 0.9f, 0.4f, black, 2), 0u);
    EXPECT_EQ(differing(second, -0.79f, -0.29f, -0.21f, 0.29f, black),
              pixels_in(-0.79f, -0.29f, -0.21f, 0.29f));
}

TEST(BackgroundDraw, HighlightLightsItsOwnSurface)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    Background bg;
    bg.panel(&ids[0], -0.8f, -0.3f, 0.7f, 0.6f, 0.05f, 0.05f, 0.05f);
    bg.panel(&ids[1], 0.1f, -0.3f, 0.7f, 0.6f, 0.05f, 0.05f, 0.05f);
    auto left = [](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, -0.7f, -0.2f, -0.2f, 0.2f).mean[1];
    };
    auto right = [](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.2f, -0.2f, 0.7f, 0.2f).mean[1];
    };
    WenlowHighlightPoint saved[WENLOW_HIGHLIGHT_COUNT];
    memcpy(saved, wenlow_highlight_points, sizeof(saved));
    for (WenlowHighlightPoint& h : wenlow_highlight_points)
        h.age = 100.0f;
    std::vector<uint8_t> plain = draw_frame(bg, 1.0f, 0.0f);
    // A spot of radius 0.84 x 2 round the origin, at full colour at age
    // 0.6, lighting only panel 0.
    WenlowHighlightPoint& h = wenlow_highlight_points[wenlow_highlight_start];
    h = {{0, 0}, {0.6f, 0.6f, 0.6f}, 2.0f, 0.6f, &ids[0], 0};
    std::vector<uint8_t> own = draw_frame(bg, 1.0f, 0.0f);
    w_test_png_write("background_highlight.png", own);
    EXPECT_GT(left(own), left(plain) + 100.0);
    EXPECT_NEAR(right(own), right(plain), 3.0);
    // An id with no panel in this background lights all of them.
    h.id = &ids[5];
    std::vector<uint8_t> all = draw_frame(bg, 1.0f, 0.0f);
    EXPECT_GT(left(all), left(plain) + 100.0);
    EXPECT_GT(right(all), right(plain) + 100.0);
    // Grown out and faded: nothing.
    h.age = 1.01f;
    std::vector<uint8_t> gone = draw_frame(bg, 1.0f, 0.0f);
    EXPECT_NEAR(left(gone), left(plain), 3.0);
    memcpy(wenlow_highlight_points, saved, sizeof(saved));
}

// A gamepad user: the marker on the element the stick points at, a ring
// where "Face A" was pressed, and the caller's stack current again after
// the overlay drew in its own.
TEST(BackgroundDraw, OverlayMarkerAndRipple)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    w_test_input_reset();
    KestrunInputState* input = w_test_input();
    input->user_count = 1;
    for (WenlowRipple& r : wenlow_ripples)
        r.age = 1000.0f;
    wenlow_user_selections[0] = {};
    wenlow_user_selections[0].position[0] = -0.5f;
    uint32_t axis = kestrun_plugin_axis_allocate(0, 0, "stick", 1, 2);
    const float target[3] = {0.4f, 0.2f, 0.0f};
    DravelMatrixStack* during = nullptr;
    auto frame = [&](bool lines) {
        return w_test_frame_pixels([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw) {
                wenlow_element_add_point(in, &ids[3], target, 0.05f);
                if (lines)
                    wenlow_lines_draw(nullptr, 1, 1, 1, 1);
            }
            wenlow_element_frame_update(in);
            if (in->mode == KestrunInputMode::draw)
                during = d_current_matrix_stack;
        });
    };
    auto marker = [&](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.25f, 0.05f, 0.55f, 0.35f).lit;
    };
    kestrun_plugin_axis_set(axis, 0.005f, 0.0f, 0.0f);
    frame(false);
    std::vector<uint8_t> rest = frame(false);
    EXPECT_EQ(marker(rest), 0u);
    EXPECT_EQ(during, &stack.stack);

    kestrun_plugin_axis_set(axis, 0.9f, 0.3f, 0.0f);
    std::vector<uint8_t> aimed = frame(false);
    w_test_png_write("overlay_marker.png", aimed);
    EXPECT_GT(marker(aimed), 20u);
    EXPECT_EQ(w_test_region_at(aimed, -0.9f, -0.7f, 0.1f, 0.7f).lit, 0u);

    // The ring starts in the event pass, joins the immediate lines in the
    // main pass and shows with them in the next draw pass, spreading: half
    // a second on it is about 0.08 across.
    w_test_event(KestrunEntry::face_a, true, 0);
    std::vector<uint8_t> ring;
    for (int f = 0; f < 30; f++)
        ring = frame(true);
    w_test_png_write("overlay_ripple.png", ring);
    EXPECT_GT(w_test_region_at(ring, -0.6f, -0.1f, -0.4f, 0.1f).lit, 30u);
    EXPECT_EQ(w_test_region_at(ring, -0.53f, -0.03f, -0.47f, 0.03f).lit, 0u); // its hollow centre
    EXPECT_EQ(during, &stack.stack);

    // "Face B" selects the marked element.
    w_test_event(KestrunEntry::face_b, true, 0);
    frame(false);
    EXPECT_EQ(wenlow_user_selections[0].id, &ids[3]);
    kestrun_plugin_axis_free(axis);
    input->axis_count = 0;
    wenlow_user_selections[0] = {};
    w_test_input_reset();
}

TEST(BackgroundDraw, PanelsWithTextAndATooltip)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    w_test_input_reset();
    for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
        wenlow_pointer_states[i] = {};
    WenlowTooltipStyle style = wenlow_tooltip_style;
    wenlow_tooltip_style = {0.025f, 0.8f, 0.9f, 0.2f, 0.5f};

    // A menu of three ring panels over a larger panel with a paragraph.
    Background bg;
    const float menu_colour[4] = {0.05f, 0.1f, 0.25f, 0.9f};
    const char* labels[3] = {"LOAD", "SAVE", "SETTINGS"};
    const float centres[3] = {-0.5f, 0.0f, 0.5f};
    for (uint32_t j = 0; j < 3; j++)
        wenlow_background_panel_add(bg.b, &ids[0], j, 0.5f, centres[j], 0.03f, 0.3f, 0.24f, 0.0f,
                                    menu_colour);
    bg.panel(&ids[1], -0.85f, -0.65f, 1.1f, 0.75f, 0.12f, 0.1f, 0.08f, 0.04f);
    const char* paragraph = "Panels carry a slow play of light and a soft shadow; the one "
                            "under the pointer shows its tooltip.";
    const WenlowTextSpan span = {0, nullptr, 0.9f, 0.9f, 0.9f, 1.0f, 0.035f, 0.2f};
    const char* tips[3] = {"Opens a mesh", "Writes the result",
                           "Shows the settings panel"};
    const char* description = "Every setting of the unwrap, with a dial for each number. "
                              "Changes apply to the next run.";

    w_test_pointer(0, 0.02f, 0.42f); // over SAVE
    std::vector<uint8_t> p;
    float label_x[3] = {};
    for (int f = 0; f < 75; f++) {
        p = w_test_frame_pixels([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw) {
                wenlow_background_draw(in, bg.b, 1.0f);
                for (uint32_t j = 0; j < 3; j++) {
                    uint32_t all = 0xFFFFFFFF;
                    float w = wenlow_text_line_length(nullptr, 0.04f, 0.2f, 0, labels[j], &all,
                                                      10000000.0f);
                    label_x[j] = centres[j] - w * 0.5f;
                    wenlow_text_line_draw(nullptr, label_x[j], 0.48f, 0.04f, 0.2f, 0, labels[j],
                                          1, 1, 1, 1, 0xFFFFFFFF);
                }
                wenlow_text_block_draw(-0.8f, -0.05f, 1.0f, 0.6f, 1.6f, 3, paragraph, 1, &span);
                uint32_t part = wenlow_pointer_states[0].part;
                wenlow_tooltip_set(in, &ids[0], tips[part < 3 ? part : 0],
                                   part == 1 ? description : nullptr);
            }
            wenlow_element_frame_update(in);
        });
    }
    w_test_png_write("background_panels_tooltip.png", p);
    wenlow_tooltip_style = style;
    ASSERT_EQ(wenlow_pointer_states[0].hover, &ids[0]);
    EXPECT_EQ(wenlow_pointer_states[0].part, 1u);
    EXPECT_STREQ(wenlow_pointer_states[0].title, tips[1]);
    // The labels stand out of their panels in white.
    for (uint32_t j = 0; j < 3; j++) {
        SCOPED_TRACE(labels[j]);
        WTestRegion label = w_test_region_at(p, label_x[j], 0.48f, label_x[j] + 0.1f, 0.52f, 200);
        EXPECT_GT(label.lit, 0u);
    }
    // The bubble: grown in, centred on the pointer above it; its rectangle
    // is lit by the bubble colour (green over red over blue) and carries
    // dark text.
    WTooltipPlacement place = {};
    float place_width = 0.0f;
    {
        const float s = 0.025f;
        uint32_t all = 0xFFFFFFFF;
        float title = wenlow_text_line_length(nullptr, s, 0.2f, 0, tips[1], &all, 10000000.0f) +
                      4 * s;
        float lowest[2];
        wenlow_text_block_size(lowest, 0, 0, 48 * s - 12 * s, 1e11f, 3.2f, description, 1,
                               &span, 0xFFFFFFFF);
        WTooltipBox box = w_tooltip_box(s, 10.0f, title, true, 10 * s - lowest[1]);
        place = w_tooltip_place(0.02f, 0.42f, box, 0.75f);
        place_width = box.width;
        EXPECT_EQ(place.outline_count, 7u);
    }
    float top = std::min(place.top, 0.74f);
    WTestRegion bubble = w_test_region_at(p, place.left + 0.02f, place.bottom + 0.01f,
                                          place.left + 1.18f, top - 0.01f);
    EXPECT_GT(bubble.mean[1], bubble.mean[2] + 40.0);
    uint32_t dark = 0;
    const uint8_t black[3] = {0, 0, 0};
    uint32_t inside = pixels_in(place.left + 0.02f, place.bottom + 0.01f, place.left + 1.18f,
                                top - 0.01f);
    dark = inside - differing(p, place.left + 0.02f, place.bottom + 0.01f, place.left + 1.18f,
                              top - 0.01f, black, 60);
    EXPECT_GT(dark, inside / 50); // the text
    // Grown in whole, the bubble shows its description under the title:
    // right of the paragraph's panel, in the band of its first two lines,
    // lie dark letters too.
    {
        const float x0 = 0.27f, x1 = place.left + place_width - 0.03f;
        const float y0 = place.description[1] - 0.17f, y1 = place.description[1];
        ASSERT_LT(x0 + 0.1f, x1);
        uint32_t band = pixels_in(x0, y0, x1, y1);
        uint32_t text = band - differing(p, x0, y0, x1, y1, black, 60);
        EXPECT_GT(text, band / 50);
    }
    w_test_input_reset();
}

} // namespace
